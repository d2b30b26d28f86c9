# Helpers every subsystem folder uses, so that all of them build and test the same way.

# zl_add_subsystem(NAME SOURCES ... [INCLUDES dir...] [DEPS lib...] [PUBLIC_DEPS lib...])
# A static library that is linked whole into the shared library.
function(zl_add_subsystem name)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  if(NOT A_INCLUDES)
    set(A_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${name} PUBLIC ${A_INCLUDES} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZL_SUBSYSTEM_LIBRARIES ${name})
endfunction()

# zl_add_tests(NAME SOURCES ... LIBS ... [INCLUDES dir...] [LABELS threads target online] [TIMEOUT s])
# One GoogleTest program per subsystem, registered with CTest under its labels:
#   threads  also runs under ThreadSanitizer
#   target   also runs under qemu-arm in the armhf build
#   online   talks to the in-process fake servers
function(zl_add_tests name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS;INCLUDES" ${ARGN})
  if(NOT ZL_BUILD_TESTS)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING AND NOT "target" IN_LIST A_LABELS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} zl_testing GTest::gtest GTest::gmock GTest::gtest_main)
  if(A_INCLUDES)
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "ZL_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZL_THREADED_TESTS ${name})
  endif()
endfunction()

# zl_add_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program.
function(zl_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# zl_add_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer target, run briefly by CI.
function(zl_add_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZL_FUZZERS ${name})
endfunction()

# A target that builds just the programs ThreadSanitizer runs, and one for the fuzzers.
function(zl_finish_threaded_tests)
  get_property(tests GLOBAL PROPERTY ZL_THREADED_TESTS)
  add_custom_target(zl_threaded_tests)
  if(tests)
    add_dependencies(zl_threaded_tests ${tests})
  endif()
  get_property(fuzzers GLOBAL PROPERTY ZL_FUZZERS)
  add_custom_target(zl_fuzzers)
  if(fuzzers)
    add_dependencies(zl_fuzzers ${fuzzers})
    string(REPLACE ";" " " fz "${fuzzers}")
    file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "${fz}\n")
  endif()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order, so that a new
# subsystem (or its benchmarks, fuzzers or writers) needs no edit outside its own folder.
function(zl_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
