#pragma once
// The menu benchmarks' peer: the frame's quads drawn the plainest way through
// the graphics layer. It sets the state a frame of the canvas sets, transforms
// each quad's corners (worked out beforehand) into one vertex array and issues
// one draw per run of the same texture.

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/graphics/Gfx.h"

struct PlainQuadVertex {
  float x, y, u, v, mul[4], add[4];
};

// One quad: its texture, stage corners, texture corners and colour.
struct PlainQuad {
  PLATFORM::GfxTexture* texture;
  float x0, y0, x1, y1, u0, v0, u1, v1;
  float mul[4];
};

// Draws the quads with the 1024 x 720 stage centred in a 1280 x 720 viewport;
// the draw calls made.
inline uint32_t DrawPlainQuads(PLATFORM::GfxDevice& device, const std::vector<PlainQuad>& quads,
                               std::vector<PlainQuadVertex>& vertices) {
  using namespace PLATFORM;
  const float scale = 1.0f, offsetX = 128.0f, offsetY = 0.0f;
  const float add[4] = {0, 0, 0, 0};
  GfxTexture* current = nullptr;
  uint32_t calls = 0;
  device.SetViewport(GfxViewport{0, 0, 1280, 720, 0.0f, 1.0f});
  device.SetVertexShader(nullptr);
  device.SetPixelShader(nullptr);
  device.SetVertexDeclaration(nullptr);
  const float toClip[4] = {2.0f / 1280.0f, -2.0f / 720.0f, -1.0f, 1.0f};
  device.SetVertexShaderConstantF(0, toClip, 1);
  const uint32_t states[][2] = {{GRS_ZENABLE, 0},          {GRS_ZWRITEENABLE, 0},  {GRS_CULLMODE, GCULL_NONE},
                                {GRS_ALPHATESTENABLE, 0},  {GRS_STENCILENABLE, 0}, {GRS_COLORWRITEENABLE, 0xF},
                                {GRS_SEPARATEALPHABLENDENABLE, 0}, {GRS_ALPHABLENDENABLE, 1},
                                {GRS_SRCBLEND, GBLEND_ONE}, {GRS_DESTBLEND, GBLEND_INVSRCALPHA},
                                {GRS_BLENDOP, GBLENDOP_ADD}};
  for (const auto& state : states) device.SetRenderState(state[0], state[1]);
  const uint32_t samplers[][2] = {{GSAMP_ADDRESSU, GADDRESS_CLAMP}, {GSAMP_ADDRESSV, GADDRESS_CLAMP},
                                  {GSAMP_MAGFILTER, GFILTER_LINEAR}, {GSAMP_MINFILTER, GFILTER_LINEAR},
                                  {GSAMP_MIPFILTER, GFILTER_NONE}};
  for (const auto& sampler : samplers) device.SetSamplerState(0, sampler[0], sampler[1]);
  auto flush = [&] {
    if (vertices.empty()) return;
    device.SetTexture(0, current);
    device.DrawPrimitiveUP(GPT_TRIANGLELIST, uint32_t(vertices.size() / 3), vertices.data(), sizeof(PlainQuadVertex));
    ++calls;
    vertices.clear();
  };
  for (const PlainQuad& q : quads) {
    if (q.texture != current) {
      flush();
      current = q.texture;
    }
    auto vertex = [&](float x, float y, float u, float v) {
      PlainQuadVertex out;
      out.x = x * scale + offsetX;
      out.y = y * scale + offsetY;
      out.u = u;
      out.v = v;
      std::memcpy(out.mul, q.mul, sizeof out.mul);
      std::memcpy(out.add, add, sizeof out.add);
      vertices.push_back(out);
    };
    vertex(q.x0, q.y0, q.u0, q.v0);
    vertex(q.x1, q.y0, q.u1, q.v0);
    vertex(q.x0, q.y1, q.u0, q.v1);
    vertex(q.x0, q.y1, q.u0, q.v1);
    vertex(q.x1, q.y0, q.u1, q.v0);
    vertex(q.x1, q.y1, q.u1, q.v1);
  }
  flush();
  return calls;
}
