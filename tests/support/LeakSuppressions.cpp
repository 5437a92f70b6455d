// Linked into every test program: the leak checker's settings.

// Dynamic TLS blocks are not tracked. The runtime guesses a block's bounds
// from a header that current C libraries no longer write: a block that lands
// 16 bytes into a page (the OpenGL driver's, now and then) is read as one,
// and the end-of-run leak check then scans a made-up range and crashes. The
// blocks are heap memory reachable from the thread's own TLS, so what they
// point to is still scanned.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}

// Leaks inside the OpenGL driver and the libraries that load it are not
// ours; everything else is still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa.so\n"
         "leak:libEGL_mesa.so\n"
         "leak:libgallium\n"
         "leak:swrast_dri.so\n"
         "leak:libLLVM\n"
         "leak:libglapi.so\n"
         "leak:libEGL.so\n"
         "leak:libGLX.so\n"
         "leak:libGLdispatch.so\n"
         "leak:libdrm\n"
         "leak:libX11.so\n"
         "leak:libdbus\n"
         "leak:libSDL2\n";
}
