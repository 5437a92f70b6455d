// Writes the loading screen's picture (the overlay shows it while a race
// loads): a 1280 x 720 JPEG drawn here, a dusk sky over a walled dirt arena
// with two wrecked cars in its floodlights. No text: the overlay's own
// "loading" clip carries the words.
//
//   loadingscreen <output.jpg>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Picture {
  std::vector<uint8_t> rgb = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3);
  void Set(int x, int y, double r, double g, double b) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
    p[0] = static_cast<uint8_t>(std::fmax(0.0, std::fmin(255.0, r)));
    p[1] = static_cast<uint8_t>(std::fmax(0.0, std::fmin(255.0, g)));
    p[2] = static_cast<uint8_t>(std::fmax(0.0, std::fmin(255.0, b)));
  }
  void Blend(int x, int y, double r, double g, double b, double a) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
    Set(x, y, p[0] + (r - p[0]) * a, p[1] + (g - p[1]) * a, p[2] + (b - p[2]) * a);
  }
  void Box(int x0, int y0, int x1, int y1, double r, double g, double b) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, r, g, b);
  }
  void Disc(double cx, double cy, double radius, double r, double g, double b) {
    for (int y = int(cy - radius); y <= int(cy + radius); ++y)
      for (int x = int(cx - radius); x <= int(cx + radius); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Set(x, y, r, g, b);
  }
};

// A boxy car seen from the side, its roof caved in on one end.
void DrawCar(Picture& p, int x, int y, double r, double g, double b, int dent) {
  p.Box(x, y - 40, x + 200, y, r, g, b);
  for (int i = 0; i < 110; ++i) {
    const int top = y - 75 + (i < dent ? (dent - i) / 3 : 0);
    p.Box(x + 45 + i, top, x + 46 + i, y - 40, r * 0.8, g * 0.8, b * 0.8);
  }
  p.Box(x + 60, y - 68, x + 95, y - 45, 40, 60, 80);
  p.Box(x + 105, y - 68, x + 145, y - 45, 40, 60, 80);
  p.Disc(x + 40, y, 22, 20, 20, 22);
  p.Disc(x + 160, y, 22, 20, 20, 22);
  p.Disc(x + 40, y, 9, 120, 120, 125);
  p.Disc(x + 160, y, 9, 120, 120, 125);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: loadingscreen <output.jpg>\n");
    return 2;
  }
  Picture p;
  const int horizon = 430;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (y < horizon) {
        const double t = double(y) / horizon;  // dusk: deep blue to orange
        p.Set(x, y, 20 + 200 * t * t, 24 + 90 * t * t, 60 + 20 * t);
      } else {
        const double t = double(y - horizon) / (kHeight - horizon);  // dirt, darker in front
        const double grain = ((x * 73 + y * 151) % 17) - 8;
        p.Set(x, y, 120 - 60 * t + grain, 86 - 46 * t + grain, 52 - 28 * t + grain);
      }
    }
  }
  // The arena's wall of tyres and its floodlight masts.
  for (int x = 0; x < kWidth; x += 28) {
    p.Disc(x + 14, horizon - 8, 14, 28, 26, 26);
    p.Disc(x + 14, horizon - 8, 5, 70, 66, 60);
  }
  for (const int mast : {160, 640, 1120}) {
    p.Box(mast - 4, 120, mast + 4, horizon - 20, 50, 50, 56);
    p.Box(mast - 40, 100, mast + 40, 124, 70, 70, 76);
    for (int y = 124; y < kHeight; ++y) {
      const double spread = (y - 124) * 0.55;
      for (int x = int(mast - spread); x <= int(mast + spread); ++x) {
        const double edge = 1.0 - std::fabs(x - mast) / (spread + 1.0);
        p.Blend(x, y, 255, 240, 200, 0.10 * edge);
      }
    }
    p.Box(mast - 36, 104, mast + 36, 120, 255, 250, 220);
  }
  DrawCar(p, 330, 600, 190, 60, 40, 40);
  DrawCar(p, 700, 640, 60, 110, 170, 70);
  // A yellow band along the bottom, the game's colour.
  p.Box(0, kHeight - 8, kWidth, kHeight, 255, 208, 64);

  FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "loadingscreen: cannot write %s\n", argv[1]);
    return 1;
  }
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = kWidth;
  info.image_height = kHeight;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 88, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = &p.rgb[size_t(info.next_scanline) * kWidth * 3];
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(out) == 0 ? 0 : 1;
}
