// A module with thread-local storage of its own, loaded at run time as the
// OpenGL driver is: the C library gives each thread its block from the heap
// on the thread's first use.
thread_local void* klibDynamicTlsSlot[2];

extern "C" void* KlibTouchDynamicTls() {
  klibDynamicTlsSlot[0] = &klibDynamicTlsSlot[1];
  return &klibDynamicTlsSlot[0];
}
