# norvale_add_tests(<target> LABEL <unit|integration|desktop> SOURCES ... [LIBS ...] [NO_LEAK_CHECK]
#                   [THREADED] [PROCESS_PER_TEST <suite>...] [LOCKS <Suite.Test>=<resource>...])
#
# One test executable per folder. Each test suite (GoogleTest fixture or
# TEST() group) is one ctest test, run in a process of its own with
# --gtest_filter=Suite.*, so `ctest -R Suite` selects suites; a failing test
# is named in the suite's output (`--output-on-failure`). The suites are
# listed when ctest runs, not at build time, so a build does not execute every
# test binary (cmake/NorvaleTestSuites.cmake).
# PROCESS_PER_TEST names suites whose tests cannot share a process (e.g. GTK
# registers one GtkApplication per process): each of their tests is a ctest
# test of its own, named Suite.Test.
# LOCKS names tests of PROCESS_PER_TEST suites that hold a resource of the
# whole machine (a fixed local port): ctest runs no two tests holding the
# same resource at once.
# NO_LEAK_CHECK turns LeakSanitizer off for suites that use GLib or GnuTLS,
# whose one-time global allocations it reports as leaks.
# THREADED marks the tests of a library that starts threads or is called from
# another thread: their suites also carry the label "threaded", and the
# target norvale_threaded_tests builds every such executable, so that
# scripts/test-tsan builds and runs only these under ThreadSanitizer.
#
# Build cost: every test executable compiles as a unity build, its sources
# batched into translation units of NORVALE_TEST_UNITY_BATCH files, so that
# GoogleTest, nlohmann/json and the standard headers are parsed, and their
# templates instantiated and compiled, once per batch instead of once per file.
# Test files must therefore be unity-safe: no two files of one executable may
# define the same file-local name (the unnamed namespaces of a batch are one).
# A file that cannot be made so is left out of the batches with
#   set_source_files_properties(File.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Configure with -DNORVALE_TEST_UNITY=OFF to compile each test file on its own
# (quicker to rebuild while working on one file).
#
# GoogleTest, GoogleMock, nlohmann/json and the standard headers come
# precompiled (cmake/NorvalePch.cmake, NORVALE_PCH).

option(NORVALE_TEST_UNITY "Compile test executables as unity builds" ON)
# Desktop tests (LABEL desktop) each run in a private desktop session of their
# own (scripts/desktop-session as the test's launcher), so that several run
# side by side. A desktop test keeps the program, its web processes, Xvfb and
# the sound server busy at once: it counts as NORVALE_DESKTOP_TEST_PROCESSORS
# of ctest's -j, which bounds how many run together on a busy machine. On a
# small machine (4 cores or fewer) a desktop test counts as one, else two:
# the desktop tests mostly wait on their pages and timers, and on two cores
# two side by side are what shortens the run; with -j8, four at once. With
# NORVALE_DESKTOP_TEST_SESSIONS=OFF they all use the session ctest runs in
# (e.g. the developer's own display), one at a time.
option(NORVALE_DESKTOP_TEST_SESSIONS "Run each desktop test in a desktop session of its own" ON)
# The cores this process may run on, as `nproc` counts them: a build pinned
# to two cores of a larger machine (taskset) runs its tests on two, and
# CMake's own count of the machine's cores would make every desktop test
# take both slots of `ctest -j2`, so that they ran one at a time and alone.
execute_process(COMMAND nproc OUTPUT_VARIABLE norvale_cores OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE norvale_nproc_status ERROR_QUIET)
if(NOT norvale_nproc_status EQUAL 0 OR NOT norvale_cores MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT norvale_cores QUERY NUMBER_OF_LOGICAL_CORES)
endif()
if(norvale_cores GREATER 4)
  set(norvale_desktop_processors 2)
else()
  set(norvale_desktop_processors 1)
endif()
set(NORVALE_DESKTOP_TEST_PROCESSORS ${norvale_desktop_processors} CACHE STRING
    "ctest processors each desktop test counts for")
set(NORVALE_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per unity translation unit")

# GoogleTest's main, except that a run whose tests all skipped exits with 77.
add_library(norvale_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/NorvaleTestMain.cpp)
target_link_libraries(norvale_test_main PUBLIC GTest::gmock GTest::gtest)
set(NORVALE_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/NorvaleTestSuites.cmake)

function(norvale_add_tests target)
  cmake_parse_arguments(ARG "NO_LEAK_CHECK;THREADED" "LABEL" "SOURCES;LIBS;PROCESS_PER_TEST;LOCKS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} norvale_test_main)
  set_property(TARGET ${target} PROPERTY NORVALE_TEST_EXECUTABLE ON)
  # Every suite runs in a process of its own. A position-independent
  # executable under the sanitizers carries hundreds of thousands of
  # relocations (one per instrumented global and check site) that the loader
  # applies at each start (0.15-0.25 s of CPU per test here).
  target_link_options(${target} PRIVATE -no-pie)
  # Set either way: libraries default to NORVALE_UNITY (cmake/NorvaleUnity.cmake).
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${NORVALE_TEST_UNITY})
  if(NORVALE_TEST_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD_BATCH_SIZE ${NORVALE_TEST_UNITY_BATCH})
    # GCC takes every file a batch includes for a header and then warns about
    # coroutine frames of file-local functions; compiled alone they are fine.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  # The timeout covers a whole suite: the longest (real web views) take a
  # minute or two on a busy machine.
  set(properties LABELS ${ARG_LABEL} TIMEOUT 600 SKIP_RETURN_CODE 77)
  # Desktop tests are the longest tests of a parallel run, so they start first
  # (ctest runs tests of higher cost first until it has timings of its own).
  set(launcher "")
  if(ARG_LABEL STREQUAL "desktop")
    list(APPEND properties COST 1000)
    if(NORVALE_DESKTOP_TEST_SESSIONS)
      set(launcher "${PROJECT_SOURCE_DIR}/scripts/desktop-session")
      list(APPEND properties PROCESSORS ${NORVALE_DESKTOP_TEST_PROCESSORS})
    else()
      # One shared display, keyring and sound server: one at a time.
      list(APPEND properties RESOURCE_LOCK desktop-session)
    endif()
  endif()
  if(ARG_NO_LEAK_CHECK)
    list(APPEND properties ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set(extra_labels "")
  if(ARG_THREADED)
    set(extra_labels threaded)
    set_property(GLOBAL APPEND PROPERTY NORVALE_THREADED_TESTS ${target})
  endif()
  # ctest reads this before the tests of this folder: it lists the suites
  # again whenever the executable or this file is newer than the last listing.
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(NORVALE_TEST_EXE [==[$<TARGET_FILE:${target}>]==])
set(NORVALE_TEST_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(NORVALE_TEST_LIST [==[${suites}]==])
set(NORVALE_TEST_PROPERTIES [==[${properties}]==])
set(NORVALE_TEST_EXTRA_LABELS [==[${extra_labels}]==])
set(NORVALE_TEST_LAUNCHER [==[${launcher}]==])
set(NORVALE_TEST_NO_LEAK_CHECK ${ARG_NO_LEAK_CHECK})
set(NORVALE_TEST_PROCESS_PER_TEST [==[${ARG_PROCESS_PER_TEST}]==])
set(NORVALE_TEST_LOCKS [==[${ARG_LOCKS}]==])
if(EXISTS \"\${NORVALE_TEST_EXE}\")
  if(NOT EXISTS \"\${NORVALE_TEST_LIST}\" OR \"\${NORVALE_TEST_EXE}\" IS_NEWER_THAN \"\${NORVALE_TEST_LIST}\"
     OR \"\${CMAKE_CURRENT_LIST_FILE}\" IS_NEWER_THAN \"\${NORVALE_TEST_LIST}\")
    include([==[${NORVALE_TEST_SUITES_SCRIPT}]==])
    norvale_write_suite_tests()
  endif()
  include(\"\${NORVALE_TEST_LIST}\")
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# The target that builds every THREADED test executable; called once every
# folder is added.
function(norvale_add_threaded_tests_target)
  get_property(targets GLOBAL PROPERTY NORVALE_THREADED_TESTS)
  add_custom_target(norvale_threaded_tests)
  if(targets)
    add_dependencies(norvale_threaded_tests ${targets})
  endif()
endfunction()
