# quorl_test_discover_checks(): each check of a quorl_test program as a CTest test of its
# own. Installed with the quorl_elf package, so a project that did
#   find_package(quorl_elf CONFIG REQUIRED)
# can write
#   add_executable(my_checks main.cpp)
#   target_link_libraries(my_checks PRIVATE quorl_elf::quorl_test)
#   quorl_test_discover_checks(my_checks)
#
#   quorl_test_discover_checks(TARGET
#     [EXTRA_ARGS arg...]          arguments added to every test's command line
#     [PROPERTIES name value...]   test properties set on every test
#     [TEST_PREFIX text] [TEST_SUFFIX text]   around each check name in the test name
#     [WORKING_DIRECTORY dir]      where the tests run (default: the current binary dir)
#     [DISCOVERY_TIMEOUT seconds]  for listing the checks (default: 60))
#
# The checks are listed when CTest runs, not when the project is configured: CTest
# includes a file written here, which runs `TARGET --list --format json` (again only after
# the program was rebuilt) and registers a test per check whose command is
# `TARGET --exact EXTRA_ARGS... -- NAME`. Ignored checks are registered DISABLED. A test
# passes only when the program printed its summary of success (PASS_REGULAR_EXPRESSION), so
# that a check that ends the process early with _exit(0) fails it; PROPERTIES may override.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/QuorlTestDiscoverChecks.cmake)

function(quorl_test_discover_checks target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;DISCOVERY_TIMEOUT" "EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorl_test_discover_checks: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "quorl_test_discover_checks: ${target} is not a target")
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "quorl_test_discover_checks: ${target} is not an executable")
  endif()
  # The words of EXTRA_ARGS and PROPERTIES exactly as given, from ARGV: the lists that
  # cmake_parse_arguments() makes split or join words that hold ';', '[' or ']', or end in
  # '\'. Each is written as a bracket argument, with the number of words.
  set(keywords TEST_PREFIX TEST_SUFFIX WORKING_DIRECTORY DISCOVERY_TIMEOUT EXTRA_ARGS PROPERTIES)
  foreach(list IN ITEMS EXTRA_ARGS PROPERTIES)
    set(written_${list} "")
    set(words_${list} 0)
  endforeach()
  set(current "")
  set(at 1)
  while(at LESS ARGC)
    set(word "${ARGV${at}}")
    if(word IN_LIST keywords)
      set(current "${word}")
    elseif(current STREQUAL "EXTRA_ARGS" OR current STREQUAL "PROPERTIES")
      _quorl_test_bracket(quoted "${word}")
      string(APPEND written_${current} " ${quoted}")
      math(EXPR words_${current} "${words_${current}} + 1")
    endif()
    math(EXPR at "${at} + 1")
  endwhile()
  math(EXPR odd "${words_PROPERTIES} % 2")
  if(odd)
    message(FATAL_ERROR "quorl_test_discover_checks: PROPERTIES takes pairs of a name and a value")
  endif()
  if(NOT DEFINED arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT DEFINED arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  elseif(NOT arg_DISCOVERY_TIMEOUT MATCHES "^([0-9]+[.]?[0-9]*|[.][0-9]+)$" OR arg_DISCOVERY_TIMEOUT EQUAL 0)
    message(FATAL_ERROR
      "quorl_test_discover_checks: DISCOVERY_TIMEOUT is \"${arg_DISCOVERY_TIMEOUT}\", but it should be a positive number of seconds")
  endif()

  # A target may be discovered more than once (with other arguments or a prefix).
  get_property(calls TARGET ${target} PROPERTY QUORL_TEST_DISCOVER_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(TARGET ${target} PROPERTY QUORL_TEST_DISCOVER_CALLS ${calls})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_checks_${calls}")

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(per_config_file "${base}_include-$<CONFIG>.cmake")
    set(tests_file "${base}_tests-$<CONFIG>.cmake")
  else()
    set(per_config_file "${base}_include.cmake")
    set(tests_file "${base}_tests.cmake")
  endif()
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)

  _quorl_test_bracket(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QuorlTestDiscoverChecks.cmake")
  _quorl_test_bracket(target_arg "${target}")
  _quorl_test_bracket(executable "$<TARGET_FILE:${target}>")
  _quorl_test_bracket(cmake "${CMAKE_COMMAND}")
  _quorl_test_bracket(include_file "${per_config_file}")
  _quorl_test_bracket(tests_arg "${tests_file}")
  _quorl_test_bracket(prefix "${arg_TEST_PREFIX}")
  _quorl_test_bracket(suffix "${arg_TEST_SUFFIX}")
  _quorl_test_bracket(directory "${arg_WORKING_DIRECTORY}")
  # Each list with the number of words written for it, which the test-time call reads.
  _quorl_test_counted_list(emulator_args emulator_words emulator)
  file(GENERATE OUTPUT "${per_config_file}" CONTENT
"# Written by quorl_test_discover_checks(${target}); CTest includes it before running tests.
include(${script})
quorl_test_discover_checks_at_test_time(
  TARGET ${target_arg}
  EXECUTABLE ${executable}
  CMAKE ${cmake}
  INCLUDE_FILE ${include_file}
  TESTS_FILE ${tests_arg}
  TEST_PREFIX ${prefix}
  TEST_SUFFIX ${suffix}
  WORKING_DIRECTORY ${directory}
  TIMEOUT ${arg_DISCOVERY_TIMEOUT}
  LISTS
  ${emulator_words}${emulator_args}
  ${words_EXTRA_ARGS}${written_EXTRA_ARGS}
  ${words_PROPERTIES}${written_PROPERTIES})
include(${tests_arg})
")

  if(multi_config)
    # CTest knows the configuration only when it runs: pick that one's file then.
    set(include_file "${base}_include.cmake")
    _quorl_test_bracket(not_built "${target}_NOT_BUILT")
    file(WRITE "${include_file}"
"if(EXISTS \"${base}_include-\${CTEST_CONFIGURATION_TYPE}.cmake\")
  include(\"${base}_include-\${CTEST_CONFIGURATION_TYPE}.cmake\")
else()
  add_test(${not_built} ${not_built})
endif()
")
  else()
    set(include_file "${per_config_file}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
