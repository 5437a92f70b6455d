#pragma once
// zlib compression of memory buffers. Both directions work between caller
// buffers and never write past the given capacity; bad or truncated input and
// output that does not fit are reported as failure.

#include <cstddef>
#include <cstdint>

namespace KCORE {

namespace CompressionFormat {
// zlib window-bits values: a zlib stream (header and checksum) with a 32 KiB
// window, or a raw deflate stream when negative (-13: 8 KiB window).
constexpr int kZlib = 15;
constexpr int kRawDeflate13 = -13;
}  // namespace CompressionFormat

constexpr int kDefaultCompressionLevel = -1;

// Largest compressed size of `size` bytes in any format.
size_t CompressBound(size_t size);

// Compresses `sourceSize` bytes into `destination` (room for `capacity`
// bytes). On success *written holds the compressed size. Fails when the
// output does not fit, on bad parameters or when zlib reports an error.
bool CompressBuffer(const void* source, size_t sourceSize, void* destination, size_t capacity, size_t* written,
                    int level = kDefaultCompressionLevel, int windowBits = CompressionFormat::kZlib);

// Decompresses a whole stream. On success *written holds the produced size.
// Fails on corrupt or truncated data, or when the output would exceed
// `capacity`; *written then holds the bytes produced before the failure.
bool DecompressBuffer(const void* source, size_t sourceSize, void* destination, size_t capacity, size_t* written,
                      int windowBits = CompressionFormat::kZlib);

}  // namespace KCORE
