# Registers a GoogleTest program with ctest as one entry per test suite (`--gtest_filter=<suite>.*`)
# instead of one per test. A sanitizer build's test program spends about two CPU seconds starting
# (loading and registering its instrumented globals) and checking for leaks at its end; a thousand
# tests started one by one spent most of the sanitizer stage there.
#
# The suites are listed when ctest starts (the program must be built by then), like
# gtest_discover_tests' PRE_TEST mode.
function(tolvenmarch_suite_tests target timeout)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "
set(program \"$<TARGET_FILE:${target}>\")
set(timeout ${timeout})
include(\"${PROJECT_SOURCE_DIR}/cmake/SuiteTestsAdd.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
