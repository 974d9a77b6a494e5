# Installs the built tree into a scratch prefix, then configures and builds the discovery
# consumer against it with the same compiler and flags, and runs its CTest tests: one per
# check, the ignored one disabled, EXTRA_ARGS and PROPERTIES applied.
# Variables: BUILD_DIR, CONSUMER_DIR, WORK_DIR, CXX, CXX_FLAGS, LINK_FLAGS.
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)
function(expect text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "expected to match: ${pattern}\nin:\n${text}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G Ninja -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The ignored check is registered but disabled; the others run, in parallel, each alone.
# The one that calls _exit(0) fails although its status is 0: it printed no summary.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build -j2 -V
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(status EQUAL 0)
  message(FATAL_ERROR "the test of consumer::leaves_early passed:\n${output}${errors}")
endif()
expect("${output}" "67% tests passed, 2 tests failed out of 6")
expect("${output}" "Test +#[0-9]+: consumer::leaves_early [.]+[*]+Failed +Required regular expression not found")
# The check whose name is not UTF-8 comes back from the listing under another name, which
# selects nothing: its test fails, saying why, instead of passing without running the check.
expect("${output}" "Test +#[0-9]+: consumer::caf[^ ]* [.]+[*]+Failed +Error regular expression found in output")
expect("${output}" "[0-9]+: quorl_test_discover_checks: the name of this check is not UTF-8, so CTest cannot select it; give it a UTF-8 name\n")
expect("${output}" "consumer::not_ready_yet[^\n]*Disabled")
# The one that calls skip() shows as skipped, not as passed.
expect("${output}" "Test +#[0-9]+: consumer::needs_a_device [.]+[*]+Skipped")
foreach(name adds_numbers keeps_[^.]* sees_its_test_environment)
  expect("${output}" "Test +#[0-9]+: consumer::${name} [.]+ +Passed")
  expect("${output}" "[0-9]+: test consumer::${name} [.][.][.] ok")
endforeach()
string(REGEX MATCHALL "[0-9]+: running 1 test\n" single_runs "${output}")
list(LENGTH single_runs count)
if(NOT count EQUAL 5)
  message(FATAL_ERROR "expected five runs of one check each, found ${count}:\n${output}")
endif()
# EXTRA_ARGS: --show-output shows the passed check's output.
expect("${output}" "---- consumer::adds_numbers stdout ----\n[0-9]+: adding in the consumer")
# PROPERTIES: every pair reaches the tests, also a property whose name is a word the
# discovery itself takes (TIMEOUT), and those after it; a value that is a list (two
# variables of ENVIRONMENT, two labels) stays one value.
string(REGEX MATCHALL "Test timeout computed to be: 120\n" timeouts "${output}")
list(LENGTH timeouts count)
if(NOT count EQUAL 6)
  message(FATAL_ERROR "expected the TIMEOUT property on the six tests that ran, found ${count}:\n${output}")
endif()
# Both labels of the one LABELS value select every test.
foreach(label consumer discovered)
  run(${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build -L ${label} -N)
  expect("${output}" "Total Tests: 7")
endforeach()
