# Helpers for the package tests' scripts: run a command or stop with its output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "command failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The consumer projects run as a user runs them: without the settings of the outer test
# run that the harness reads (a sharded CTest run would otherwise shard the inner one).
foreach(setting QUORL_TEST_THREADS QUORL_TEST_NOCAPTURE QUORL_BACKTRACE QUORL_TEST_FAIL_FAST QUORL_TEST_SHUFFLE_SEED
                QUORL_TEST_STACK_SIZE QUORL_TEST_TIME_LIMIT TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE
                XML_OUTPUT_FILE
                TEST_PREMATURE_EXIT_FILE)
  unset(ENV{${setting}})
endforeach()
