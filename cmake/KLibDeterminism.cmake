# The same bits in every build and on every x86-64 processor.
#
# Lockstep peers run the simulation (physics, cars, AI, race rules) each on
# its own and compare results, so a float computed differently by two builds
# is a desynchronised race. Compilers may fuse a multiply and an add into one
# rounding where the processor has FMA (clang does by default within an
# expression, gcc across statements), and fast-math lets them reorder sums
# and use reciprocal estimates. Both are turned off here, for every target
# of the tree rather than only the simulation libraries: inline functions
# of the math headers are compiled into each user, and the linker keeps one
# copy for the whole program, which may well come from a graphics or test
# file. A build asking for the opposite in its flags is refused.

set(KLIB_DETERMINISTIC_FP_FLAGS -ffp-contract=off -fno-fast-math)
add_compile_options(${KLIB_DETERMINISTIC_FP_FLAGS})

foreach(var CMAKE_CXX_FLAGS CMAKE_C_FLAGS CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE} CMAKE_C_FLAGS_${CMAKE_BUILD_TYPE})
  string(TOUPPER "${var}" var)
  if(DEFINED ${var})
    foreach(flag -ffast-math -Ofast -ffp-contract=fast -ffp-contract=on -funsafe-math-optimizations
                 -fassociative-math -freciprocal-math -mrecip -mfpmath=387 -ffp-model=fast)
      string(FIND " ${${var}} " " ${flag}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${var} holds ${flag}: the simulation must compute the same bits in every "
                            "build (see docs/architecture.md, 'Floating point')")
      endif()
    endforeach()
  endif()
endforeach()
