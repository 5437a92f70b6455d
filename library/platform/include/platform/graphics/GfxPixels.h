#pragma once
// Pixel conversions behind the layer's format-converting surface upload.

#include <cstdint>

namespace PLATFORM {

// Decodes width x height pixels of a format (8-bit, 16-bit, 24/32-bit
// colour, DXT1-5) into 8-bit BGRA rows; false for other formats.
bool DecodeToBgra(const void* source, uint32_t format, uint32_t pitch, uint32_t width, uint32_t height,
                  uint8_t* out);
// Packs 8-bit BGRA rows into an uncompressed format; false for others.
bool EncodeFromBgra(const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t format, uint32_t pitch,
                    void* destination);
// Copies (same format) or converts a rectangle of pixels.
bool ConvertPixels(const void* source, uint32_t sourceFormat, uint32_t sourcePitch, void* destination,
                   uint32_t destinationFormat, uint32_t destinationPitch, uint32_t width, uint32_t height);

}  // namespace PLATFORM
