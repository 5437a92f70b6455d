# Helpers shared by every library, program and test folder.

set(KLIB_ROOT ${CMAKE_SOURCE_DIR})

# klib_library(<name> [WHOLE_ARCHIVE] [DEPS <targets>...])
# A static library from library/klib/src/<name>/*.cpp with its public headers
# under library/klib/include/<name>/<concern>/ (included as
# "<name>/<concern>/Header.h").
# WHOLE_ARCHIVE links every object of the library into each program, for
# definitions nothing names directly (the global operator new and delete).
function(klib_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${KLIB_ROOT}/library/klib/src/${name}/*.cpp
       ${KLIB_ROOT}/library/klib/src/${name}/*.c)
  set(lib ${name})
  if(ARG_WHOLE_ARCHIVE)
    set(lib ${name}_archive)
  endif()
  add_library(${lib} STATIC ${srcs})
  target_include_directories(${lib}
    PUBLIC ${KLIB_ROOT}/library/klib/include
    PRIVATE ${KLIB_ROOT}/library/klib/src/${name})
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  if(ARG_WHOLE_ARCHIVE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endif()
endfunction()

# klib_test(<name> [LIBS <targets>...])
# One GoogleTest executable from tests/<dir>/*.cpp, its cases registered with CTest.
function(klib_test name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${KLIB_ROOT}/tests/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${KLIB_ROOT}/tests/support/LeakSuppressions.cpp)
  target_include_directories(${name} PRIVATE ${KLIB_ROOT}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE KLIB_TEST_DATA_DIR="${KLIB_ROOT}/data")
  # No display in CI: SDL runs its windows, and the graphics tests their
  # OpenGL contexts, on the "offscreen" video driver over Mesa.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "SDL_VIDEODRIVER=offscreen")
endfunction()
