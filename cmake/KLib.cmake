# Helpers shared by every library, program and test folder.

set(KLIB_ROOT ${CMAKE_SOURCE_DIR})

# The data the build makes from sources under data/ (tools/CMakeLists.txt): a
# data tree of its own in the build folder, read by the program and the tests.
set(KLIB_SAMPLE_RECORDS_DIR ${CMAKE_BINARY_DIR}/sample-records)
# The binary property database, written by pdbwrite from its listing.
set(KLIB_GAME_DATABASE ${KLIB_SAMPLE_RECORDS_DIR}/data/database/Game.db)

# klib_precompile_std(<target>)
# The standard headers most engine sources include, parsed once per library
# instead of once per source file: they are most of what a source file costs
# to compile, and this halves a library's compile time.
function(klib_precompile_std target)
  if(NOT KLIB_PRECOMPILE_LIBRARIES)
    return()
  endif()
  # A library of one or two files would parse the headers once more for the
  # precompiled header than its own files parse them.
  get_target_property(klib_pch_sources ${target} SOURCES)
  list(LENGTH klib_pch_sources klib_pch_count)
  if(klib_pch_count LESS 3)
    return()
  endif()
  klib_precompile_std_headers(${target})
endfunction()

# klib_precompile_std_headers(<target>): the same headers, whatever the
# target's size.
function(klib_precompile_std_headers target)
  set(headers)
  foreach(h algorithm atomic cmath cstddef cstdint cstdio cstdlib cstring functional
            memory mutex string string_view unordered_map utility vector)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${h}>>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Library sources whose file-local names clash with another file's in the
# same batch of a unity build: compiled on their own ("folder/" for a whole
# folder). The core's math stays one object per file: the processor-native
# world build (tests/CMakeLists.txt) replaces exactly those objects.
set(KLIB_UNITY_ALONE
  kcore/math/
  kcore/record/RecordTypesModel.cpp
  kcore/record/RecordTypesOnline.cpp
  kcore/memory/PoolMemoryManager.cpp
  kcore/debug/LineBatch.cpp
  kcollide/narrow/BoxBoxCollide.cpp
  kcollide/joint/Joint.cpp
  kvisual/flare/LensFlare.cpp
  kvisual/material/MaterialSetup.cpp
  kgame/car/wheel/TireModel.cpp
  kgame/car/physics/CarStep.cpp)

# klib_unity_library_sources(<target> <library>...)
# Compiles <target> in batches, leaving out the KLIB_UNITY_ALONE entries of
# the named libraries (<target> may hold sources of several).
function(klib_unity_library_sources target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KLIB_UNITY_BATCH_SIZE})
  foreach(name IN LISTS ARGN)
    foreach(entry IN LISTS KLIB_UNITY_ALONE)
      if(NOT entry MATCHES "^${name}/")
        continue()
      endif()
      if(entry MATCHES "/$")
        file(GLOB alone CONFIGURE_DEPENDS ${KLIB_ROOT}/library/klib/src/${entry}*.cpp)
      else()
        set(alone ${KLIB_ROOT}/library/klib/src/${entry})
      endif()
      set_source_files_properties(${alone} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endforeach()
endfunction()

# Libraries compiled with -O1 in the sanitizer build (Debug): the physics'
# inner loops, where the tests spend most of their time, run several times
# faster once the small inline functions (vector indexing, the math types'
# operators) are inlined, for twice the compile time of a few files. The
# sanitizers' own documentation advises -O1; their checks stay. An entry
# "<library>/<folder>/" names one folder of a library, compiled in batches of
# its own: the cars (kgame/car/), where a race spends its time in kgame; the
# core's math (matrix products and transforms, the deterministic elementary
# functions) and its property store (every name lookup of the cars' and the
# AI's properties), where the physics, cars and AI of every test spend much
# of theirs. The rest of kgame is mostly flow, cameras and editing: unit
# tests run little of it, and -O1 would double its compile time.
set(KLIB_SANITIZE_OPTIMISED kcollide kgame/car/ kcore/math/ kcore/property/ CACHE STRING
    "Libraries (or <library>/<folder>/) compiled with -O1 in the sanitizer build")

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
  set(optimised_srcs)
  set(optimise_options -O1)
  # UndefinedBehaviorSanitizer's object-size checks make every one-line
  # member of the math types cost more than -O1's inliner allows: the calls
  # stay, and the linker keeps the test programs' unoptimised copies.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND optimise_options "SHELL:-mllvm -inline-threshold=500")
  endif()
  set(whole_optimised OFF)
  if(KLIB_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug" AND name IN_LIST KLIB_SANITIZE_OPTIMISED)
    set(whole_optimised ON)
  elseif(KLIB_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    foreach(entry IN LISTS KLIB_SANITIZE_OPTIMISED)
      if(entry MATCHES "^${name}/.+/$")
        file(GLOB_RECURSE optimised CONFIGURE_DEPENDS ${KLIB_ROOT}/library/klib/src/${entry}*.cpp)
        list(APPEND optimised_srcs ${optimised})
      endif()
    endforeach()
    list(REMOVE_ITEM srcs ${optimised_srcs})
  endif()
  add_library(${lib} STATIC ${srcs})
  if(whole_optimised)
    target_compile_options(${lib} PRIVATE ${optimise_options})
  endif()
  if(optimised_srcs)
    # The optimised folders: objects of their own target, so that they are
    # still compiled in batches, with the library's options (those added
    # later too, such as the fuzz coverage) and their own.
    add_library(${lib}_optimised OBJECT ${optimised_srcs})
    target_include_directories(${lib}_optimised PRIVATE ${KLIB_ROOT}/library/klib/include
                               ${KLIB_ROOT}/library/klib/src/${name})
    target_link_libraries(${lib}_optimised PRIVATE ${ARG_DEPS})
    target_compile_options(${lib}_optimised PRIVATE $<TARGET_PROPERTY:${lib},COMPILE_OPTIONS>
                           ${optimise_options})
    # One batch parses the standard headers once anyway.
    list(LENGTH optimised_srcs optimised_count)
    if(optimised_count GREATER KLIB_UNITY_BATCH_SIZE OR NOT KLIB_UNITY_LIBRARIES)
      klib_precompile_std(${lib}_optimised)
    endif()
    if(KLIB_UNITY_LIBRARIES)
      klib_unity_library_sources(${lib}_optimised ${name})
    endif()
    target_sources(${lib} PRIVATE $<TARGET_OBJECTS:${lib}_optimised>)
  endif()
  klib_precompile_std(${lib})
  if(KLIB_UNITY_LIBRARIES)
    klib_unity_library_sources(${lib} ${name})
  endif()
  target_include_directories(${lib}
    PUBLIC ${KLIB_ROOT}/library/klib/include
    PRIVATE ${KLIB_ROOT}/library/klib/src/${name})
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  if(ARG_WHOLE_ARCHIVE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endif()
endfunction()

# klib_test_support()
# What every test program shares, made once for all of them: the leak
# suppressions' object and, with KLIB_PRECOMPILE_TESTS, the precompiled test
# framework and standard headers (half a test file's compile time), which
# each program reuses instead of building its own copy. The header is built
# with only the definitions all test programs have: clang refuses a
# precompiled header that defines a macro the command line does not.
function(klib_test_support)
  if(TARGET klib_test_support)
    return()
  endif()
  add_library(klib_test_support OBJECT ${KLIB_ROOT}/tests/support/LeakSuppressions.cpp)
  if(NOT KLIB_TESTS_IN_ALL)
    set_target_properties(klib_test_support PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  # The usage requirements every test program has (the platform layer's come
  # through each library): GCC takes a precompiled header only where the
  # macros it reads, _REENTRANT among them, are defined the same way.
  target_link_libraries(klib_test_support PRIVATE kplatform GTest::gtest GTest::gmock)
  target_compile_options(klib_test_support PRIVATE ${KLIB_TEST_CODE_OPTIONS})
  target_compile_definitions(klib_test_support PRIVATE KLIB_TEST_DATA_DIR="${KLIB_ROOT}/data")
  if(KLIB_PRECOMPILE_TESTS)
    target_precompile_headers(klib_test_support PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <atomic> <cstdint> <cstring> <functional> <map> <memory>
      <mutex> <set> <string> <thread> <unordered_map> <utility> <vector>)
  endif()
endfunction()

# klib_test(<name> <dir> [SHARDS <n>] [LIBS <targets>...])
# One GoogleTest executable from tests/<dir>/*.cpp, registered with CTest as
# one entry that runs all its tests in one process (or as <n> entries
# <name>/<i>, each running a share of them). A failing entry prints the
# program's output, with each failing test's name ("[  FAILED  ] Suite.Test").
function(klib_test name dir)
  cmake_parse_arguments(ARG "" "SHARDS" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${KLIB_ROOT}/tests/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(in_all)
  if(NOT KLIB_TESTS_IN_ALL)
    set(in_all EXCLUDE_FROM_ALL)
  endif()
  klib_test_support()
  add_executable(${name} ${in_all} ${srcs} $<TARGET_OBJECTS:klib_test_support>)
  if(KLIB_UNITY_TESTS)
    # A test file is mostly the framework's and the libraries' headers:
    # compiled a batch at a time, each is parsed and instantiated once per
    # batch instead of once per file.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KLIB_UNITY_TEST_BATCH_SIZE})
  endif()
  target_include_directories(${name} PRIVATE ${KLIB_ROOT}/tests)
  target_compile_options(${name} PRIVATE ${KLIB_TEST_CODE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE KLIB_TEST_DATA_DIR="${KLIB_ROOT}/data")
  if(KLIB_PRECOMPILE_TESTS)
    target_precompile_headers(${name} REUSE_FROM klib_test_support)
  endif()
  # No display in CI: SDL runs its windows, and the graphics tests their
  # OpenGL contexts, on the "offscreen" video driver over Mesa.
  set(env "SDL_VIDEODRIVER=offscreen")
  if(KLIB_SANITIZE STREQUAL "thread")
    list(APPEND env "TSAN_OPTIONS=${KLIB_TSAN_OPTIONS}")
  endif()
  # A user folder of the program's own, never the real one: a player's
  # folder (its settings, a lock left by a killed copy) would change what
  # the tests that meet the user folder see.
  set(user_data ${CMAKE_BINARY_DIR}/test-user-data/${name})
  file(MAKE_DIRECTORY ${user_data})
  list(APPEND env "XDG_DATA_HOME=${user_data}")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 ENVIRONMENT "${env}")
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/${i} COMMAND ${name})
    set_tests_properties(${name}/${i} PROPERTIES TIMEOUT 900
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# klib_benchmark_tests(<dir>)
# Registers every benchmark program defined in <dir> (and below) as a CTest
# entry with the label "benchmark" that runs each benchmark once, briefly: a
# check that all of them run, not a measurement.
function(klib_benchmark_tests dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      add_test(NAME ${target} COMMAND ${target} --benchmark_min_time=0.01)
      # A benchmark that stops with an error (its sides parted, a check of
      # its own failed) still exits 0: its report line fails the entry.
      set_tests_properties(${target} PROPERTIES LABELS benchmark TIMEOUT 600
                           FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    klib_benchmark_tests(${sub})
  endforeach()
endfunction()
