# Helpers every subsystem folder uses, so that all of them build and test the same way.

# The programs (executables) made in a folder and its subfolders, test programs and fuzz
# replays left out: the help check runs every one of them, so a new tool cannot be missed.
function(zl_programs_in dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(host_tests GLOBAL PROPERTY ZL_HOST_TESTS)
  get_property(target_tests GLOBAL PROPERTY ZL_TARGET_TESTS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT t IN_LIST host_tests AND NOT t IN_LIST target_tests)
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zl_programs_in(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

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
  target_compile_options(${name} PRIVATE ${ZL_LIBRARY_COMPILE_OPTIONS})
  # Coverage feedback for the fuzzers where outside bytes are parsed; test and tool sources
  # compile without it.
  if(ZL_BUILD_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZL_SUBSYSTEM_LIBRARIES ${name})
endfunction()

# zl_add_tests(NAME SOURCES ... LIBS ... [INCLUDES dir...] [LABELS threads target online] [TIMEOUT s]
#              [LONG] [SHARDS n] [SEPARATE source...])
# One GoogleTest program per subsystem, registered with CTest under its labels:
#   threads  also runs under ThreadSanitizer
#   target   also runs under qemu-arm in the armhf build
#   online   talks to the in-process fake servers
# A program the device build does not run (no target label) is labelled host as well: a native gcc
# build of the test command runs those (scripts/test.sh), so every program runs in a gcc build.
# SHARDS n splits the program's tests over n CTest tests (NAME, NAME_1, ...) that run at once, by
# GoogleTest's sharding: together they run every test, and a long program no longer ends a run alone.
# ALONE names tests (Suite.Name) that take most of a shard's time by themselves: each runs as a CTest
# test of its own (NAME_Name), started first, and the shards run the others.
# A program's sources compile in units of up to eight files, so that GoogleTest's and the
# libraries' templates are instantiated once per unit, not once per file; SEPARATE names the
# sources whose file-local names clash with a neighbour's, compiled on their own.
function(zl_add_tests name)
  cmake_parse_arguments(A "LONG" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;INCLUDES;SEPARATE;ALONE" ${ARGN})
  if(NOT ZL_BUILD_TESTS)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING AND NOT "target" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZL_HOST_TESTS ${name})
    return()
  endif()
  if(NOT "target" IN_LIST A_LABELS)
    list(APPEND A_LABELS host)
    set_property(GLOBAL APPEND PROPERTY ZL_HOST_TESTS ${name})
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  if(A_SEPARATE)
    set_source_files_properties(${A_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_compile_options(${name} PRIVATE ${ZL_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} zl_testing GTest::gtest GTest::gmock GTest::gtest_main)
  # GoogleTest's headers parsed once per build instead of once per test source.
  if(TARGET zl_gtest_pch)
    target_precompile_headers(${name} REUSE_FROM zl_gtest_pch)
  endif()
  if(A_INCLUDES)
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  if(NOT A_SHARDS)
    set(A_SHARDS 1)
  endif()
  math(EXPR last_shard "${A_SHARDS} - 1")
  set(tests)
  foreach(shard RANGE ${last_shard})
    set(test ${name})
    if(shard GREATER 0)
      set(test ${name}_${shard})
    endif()
    add_test(NAME ${test} COMMAND ${name})
    list(APPEND tests ${test})
    if(A_SHARDS GREATER 1)
      set_property(TEST ${test} PROPERTY ENVIRONMENT "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endif()
    if(A_ALONE)
      list(JOIN A_ALONE ":" others)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${others}")
    endif()
    # ctest starts the costliest programs first, so that a long one does not start last on few cores.
    if(A_LONG)
      set_tests_properties(${test} PROPERTIES COST 1000)
    endif()
  endforeach()
  foreach(alone IN LISTS A_ALONE)
    string(REGEX REPLACE "^.*[.]" "" short ${alone})
    set(test ${name}_${short})
    add_test(NAME ${test} COMMAND ${name})
    set_property(TEST ${test} PROPERTY ENVIRONMENT "GTEST_FILTER=${alone}")
    set_tests_properties(${test} PROPERTIES COST 2000)
    list(APPEND tests ${test})
  endforeach()
  foreach(test IN LISTS tests)
    set_tests_properties(${test} PROPERTIES TIMEOUT ${A_TIMEOUT})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                 "ZL_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZL_BINARY_DIR=${PROJECT_BINARY_DIR}")
    if(A_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${A_LABELS}")
    endif()
  endforeach()
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZL_THREADED_TESTS ${name})
  endif()
  if("target" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZL_TARGET_TESTS ${name})
  endif()
endfunction()

# The loadable modules of a folder and its subfolders (tests dlopen them, so no link pulls them in).
function(_zl_module_libraries dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "MODULE_LIBRARY")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _zl_module_libraries(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# zl_add_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program.
function(zl_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# zl_add_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer target, run briefly by CI. A test build
# registers NAME_replay, labelled fuzz and target, which runs the seed corpus (corpus/NAME beside
# the CMakeLists.txt) once: through the fuzzer itself when the build makes fuzzers as well, else
# through the same target with a plain main (the device build).
function(zl_add_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  # Re-globbed at every build: the fuzzer replay is given the files themselves.
  file(GLOB seeds CONFIGURE_DEPENDS ${corpus}/*)
  if(ZL_BUILD_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    set_property(GLOBAL APPEND PROPERTY ZL_FUZZERS ${name})
    # Given files only, libFuzzer runs each once and ends.
    set(replay ${name})
    set(replay_args ${seeds})
  elseif(ZL_BUILD_TESTS AND seeds)
    add_executable(${name}_replay ${A_SOURCES})
    target_compile_options(${name}_replay PRIVATE ${ZL_TEST_COMPILE_OPTIONS})
    target_link_libraries(${name}_replay PRIVATE ${A_LIBS} zl_fuzz_replay)
    set(replay ${name}_replay)
    set(replay_args ${corpus})
  endif()
  if(NOT ZL_BUILD_TESTS OR NOT seeds)
    return()
  endif()
  add_test(NAME ${name}_replay COMMAND ${replay} ${replay_args})
  set_tests_properties(${name}_replay PROPERTIES TIMEOUT 600 LABELS "fuzz;target"
    ENVIRONMENT "ZL_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY ZL_TARGET_TESTS ${replay})
endfunction()

# Targets that build just the programs ThreadSanitizer runs, the device build runs, and the fuzzers.
function(zl_finish_threaded_tests)
  get_property(tests GLOBAL PROPERTY ZL_THREADED_TESTS)
  add_custom_target(zl_threaded_tests)
  if(tests)
    add_dependencies(zl_threaded_tests ${tests})
  endif()
  # What the device build runs: the library, the tests labelled target and the modules they load.
  get_property(target_tests GLOBAL PROPERTY ZL_TARGET_TESTS)
  _zl_module_libraries(${PROJECT_SOURCE_DIR} modules)
  add_custom_target(zl_device_programs)
  add_dependencies(zl_device_programs zlumo ${target_tests} ${modules})
  # The libraries with sources for the build machine's processor only (x86-64 vector kernels):
  # the device build cannot compile those, so a native gcc build makes them (scripts/test.sh).
  get_property(host_only GLOBAL PROPERTY ZL_HOST_ONLY_LIBRARIES)
  add_custom_target(zl_host_only_libraries)
  if(host_only)
    add_dependencies(zl_host_only_libraries ${host_only})
  endif()
  # The test programs the device build does not make: a native gcc build makes and runs these.
  get_property(host_tests GLOBAL PROPERTY ZL_HOST_TESTS)
  if(CMAKE_CROSSCOMPILING AND host_tests)
    # Said, not dropped in silence.
    list(JOIN host_tests " " names)
    message(STATUS "Test programs left to a native build (label host): ${names}")
  endif()
  add_custom_target(zl_host_tests)
  if(host_tests AND NOT CMAKE_CROSSCOMPILING)
    add_dependencies(zl_host_tests ${host_tests})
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
