// Linked into every test program: leaks inside the OpenGL driver and the
// libraries that load it are not ours; everything else is still reported.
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
