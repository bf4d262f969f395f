# norvale_add_tests(<target> LABEL <unit|integration|desktop> SOURCES ... [LIBS ...] [NO_LEAK_CHECK])
#
# One test executable per folder. Tests are discovered when ctest runs, not at
# build time, so a build does not execute every test binary.
# NO_LEAK_CHECK turns LeakSanitizer off for suites that use GLib or GnuTLS,
# whose one-time global allocations it reports as leaks.
function(norvale_add_tests target)
  cmake_parse_arguments(ARG "NO_LEAK_CHECK" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # One variable at most: gtest_discover_tests does not keep a list intact.
  set(properties LABELS ${ARG_LABEL} TIMEOUT 300)
  # Desktop tests share one display, keyring and sound server: one at a time.
  if(ARG_LABEL STREQUAL "desktop")
    list(APPEND properties RESOURCE_LOCK desktop-session)
  endif()
  if(ARG_NO_LEAK_CHECK)
    list(APPEND properties ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
