// Placeholder translation unit; the memory manager lands here.
namespace KMEMORY_PLACEHOLDER { int unused = 0; }
