# Helpers shared by every library, program and test folder.

set(KLIB_ROOT ${CMAKE_SOURCE_DIR})

# klib_library(<name> [DEPS <targets>...])
# A static library from library/klib/src/<name>/*.cpp with its public headers
# under library/klib/include/<name>/ (included as "<name>/Header.h").
function(klib_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${KLIB_ROOT}/library/klib/src/${name}/*.cpp
       ${KLIB_ROOT}/library/klib/src/${name}/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name}
    PUBLIC ${KLIB_ROOT}/library/klib/include
    PRIVATE ${KLIB_ROOT}/library/klib/src/${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# klib_test(<name> [LIBS <targets>...])
# One GoogleTest executable from tests/<dir>/*.cpp, its cases registered with CTest.
function(klib_test name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${KLIB_ROOT}/tests/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${KLIB_ROOT}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE KLIB_TEST_DATA_DIR="${KLIB_ROOT}/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
