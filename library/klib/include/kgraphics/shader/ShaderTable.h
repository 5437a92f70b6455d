#pragma once
// The engine shader table: 89 shader ids by 8 render passes, filled once at
// start-up from the shader folder by a fixed load list; shaders are shared
// by file name.

#include "kgraphics/shader/Shader.h"

#include <cstdint>

namespace KGRAPHICS {

constexpr uint32_t kShaderIdCount = 89;
constexpr uint32_t kPassCount = 8;

// Render passes.
namespace Pass {
constexpr uint32_t Base = 0, BaseAlphaTest = 1, Velocity = 2, VelocityAlphaTest = 3, Cube = 4, CubeAlphaTest = 5,
                   Depth = 6, DepthAlphaTest = 7;
}

// The id's names ("SHADER_DEFAULT" ...).
const char* GetShaderIdName(uint32_t id);

void LoadEngineShaders(const char* folder);
// The entry, or pass 0's when the entry is empty.
Shader* GetShader(uint32_t id, uint32_t pass);
// The entry itself (no fallback).
Shader* GetShaderEntry(uint32_t id, uint32_t pass);
void LoadShaderSlot(uint32_t id, uint32_t pass, const char* path, ShaderClassFactory factory, uint32_t vertexFormat);
Shader* FindOrLoadShader(const char* path, ShaderClassFactory factory);
Shader* LoadImageShader(const char* path);
Shader* FindShader(const char* path);
// Deletes every listed shader and empties the table, whose entries would
// otherwise point at them.
void ReleaseShaders();
uint32_t GetLoadedShaderCount();

}  // namespace KGRAPHICS
