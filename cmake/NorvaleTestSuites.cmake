# Run by ctest (in script mode) before it reads the tests of one test
# executable: lists the executable's tests with --gtest_list_tests and writes
# one ctest test per test suite, which runs the suite's tests in one process
# (--gtest_filter=Suite.*). Starting a sanitized test process costs about a
# quarter of a second, as much as many tests take: one process per suite
# instead of per test cut a test run's CPU time by more than a third.
#
# Inputs: NORVALE_TEST_EXE, NORVALE_TEST_DIR (working directory),
# NORVALE_TEST_LIST (the file to write), NORVALE_TEST_PROPERTIES (a list of
# property/value pairs for set_tests_properties), NORVALE_TEST_LAUNCHER (a
# command each test runs under, or empty), NORVALE_TEST_NO_LEAK_CHECK,
# NORVALE_TEST_PROCESS_PER_TEST (suites whose tests each get a ctest test and
# a process of their own), NORVALE_TEST_LOCKS (Suite.Test=resource pairs),
# NORVALE_TEST_EXTRA_LABELS (labels beside the one of NORVALE_TEST_PROPERTIES).

# ctest reads test files with no policies set.
cmake_policy(VERSION 3.25)

function(norvale_write_suite_tests)
  if(NORVALE_TEST_NO_LEAK_CHECK)
    set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  endif()
  execute_process(
    COMMAND "${NORVALE_TEST_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${NORVALE_TEST_DIR}"
    TIMEOUT 60
    RESULT_VARIABLE status
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${NORVALE_TEST_EXE} failed (${status}):\n${listing}\n${errors}")
  endif()

  set(script "")
  set(suite "")
  set(launcher "")
  if(NORVALE_TEST_LAUNCHER)
    set(launcher "[==[${NORVALE_TEST_LAUNCHER}]==] ")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.",
    # with a "# TypeParam = ..." note after typed suites); test lines are
    # indented ("  Name" or "  Name/0  # GetParam() = ...").
    string(REGEX REPLACE " *#.*$" "" entry "${line}")
    if(entry MATCHES "^[^ ]")
      string(REGEX REPLACE "\\.$" "" suite "${entry}")
      if(suite MATCHES "(^|/)DISABLED_")
        set(suite "")
        continue()
      endif()
      if(suite IN_LIST NORVALE_TEST_PROCESS_PER_TEST)
        continue()
      endif()
      set(name "${suite}")
      set(filter "${suite}.*")
    elseif(entry MATCHES "^ +([^ ]+)$" AND suite IN_LIST NORVALE_TEST_PROCESS_PER_TEST)
      set(test "${CMAKE_MATCH_1}")
      if(test MATCHES "^DISABLED_")
        continue()
      endif()
      set(name "${suite}.${test}")
      set(filter "${suite}.${test}")
    else()
      continue()
    endif()
    string(APPEND script
      "add_test([==[${name}]==] ${launcher}[==[${NORVALE_TEST_EXE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${NORVALE_TEST_DIR}]==]")
    set(properties ${NORVALE_TEST_PROPERTIES})
    foreach(lock IN LISTS NORVALE_TEST_LOCKS)
      string(REPLACE "=" ";" pair "${lock}")
      list(GET pair 0 locked)
      list(GET pair 1 resource)
      # Tests that share one session are serialised already.
      if(locked STREQUAL name AND NOT "RESOURCE_LOCK" IN_LIST properties)
        list(APPEND properties RESOURCE_LOCK "${resource}")
      endif()
    endforeach()
    set(previous "")
    foreach(item IN LISTS properties)
      # The extra labels join the one label in a single (list) argument.
      if(previous STREQUAL "LABELS" AND NORVALE_TEST_EXTRA_LABELS)
        string(JOIN ";" item ${item} ${NORVALE_TEST_EXTRA_LABELS})
      endif()
      string(APPEND script " [==[${item}]==]")
      set(previous "${item}")
    endforeach()
    string(APPEND script ")\n")
  endforeach()
  file(WRITE "${NORVALE_TEST_LIST}" "${script}")
endfunction()
