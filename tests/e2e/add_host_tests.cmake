# Read by ctest as it starts, in a cross-build: registers every test of the
# end-to-end harness built for this machine, each run with the environment
# that points it at the cross-built program and its emulator. Set before:
# pcdconv_cmake, pcdconv_harness, pcdconv_env.

# A test that fails with this text: what ctest runs in place of those it cannot.
function(pcdconv_failing_test name text)
  add_test(${name} "${pcdconv_cmake}" -E echo "${text}")
  set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION ".")
endfunction()

if(NOT EXISTS "${pcdconv_harness}")
  pcdconv_failing_test(e2e_tests_not_built
    "no end-to-end harness at ${pcdconv_harness}: build it for this machine first (cmake -S . -B build && cmake --build build --target e2e_tests), or give its path as -DPCDCONV_HOST_E2E=...")
  return()
endif()

execute_process(COMMAND "${pcdconv_harness}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_err RESULT_VARIABLE listed TIMEOUT 60)
if(NOT listed EQUAL 0)
  pcdconv_failing_test(e2e_tests_not_listed "${pcdconv_harness} --gtest_list_tests: ${listed} ${listing_err}")
  return()
endif()

# The listing: "Suite." on a line, then "  Test" for each of its tests.
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_0-9]+\\.)")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([A-Za-z_0-9]+)")
    set(name "${suite}${CMAKE_MATCH_1}")
    if(NOT name MATCHES "(^|\\.)DISABLED_")
      add_test(${name} "${pcdconv_harness}" "--gtest_filter=${name}")
      # A filter that picks no test passes in GoogleTest: here it fails.
      set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${pcdconv_env}"
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
        FAIL_REGULAR_EXPRESSION "\\[==========\\] 0 tests from")
    endif()
  endif()
endforeach()
