/*
 * Backs a geometry buffer with one zeroed heap block that the object owns from constructor to
 * destructor.
 */
#include "kvisual/geometry/GeometryBuffer.h"

#include <cstdlib>

namespace KVISUAL {

// calloc leaves large zeroed ranges to the system's lazily mapped pages.
MemoryGeometryBuffer::MemoryGeometryBuffer(uint32_t bytes)
    : data_(static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1))), size_(data_ ? bytes : 0) {}

MemoryGeometryBuffer::~MemoryGeometryBuffer() { std::free(data_); }

// The range test subtracts instead of adding, so offset plus size cannot wrap: with 100 bytes and
// offset 90, size 11 is refused.
uint8_t* MemoryGeometryBuffer::Lock(uint32_t offset, uint32_t size) {
  if (data_ == nullptr || offset > size_ || size > size_ - offset) return nullptr;
  ++locks_;
  return data_ + offset;
}

GeometryBuffer* MemoryGeometryBuffer::Create(GeometryBufferKind, uint32_t bytes) {
  auto* buffer = new MemoryGeometryBuffer(bytes);
  if (buffer->GetSize() != bytes) {
    delete buffer;
    return nullptr;
  }
  return buffer;
}

}  // namespace KVISUAL
