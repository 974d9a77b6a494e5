# The test-time half of quorl_test_discover_checks() (QuorlTestDiscover.cmake): CTest
# includes a small file that calls quorl_test_discover_checks_at_test_time(), which lists
# the program's checks through `--list --format json` and writes one add_test() per check
# into a file that CTest then includes. The listing is run again only when the program
# (or the discovery call) is newer than the file it wrote last time.
include_guard(GLOBAL)

# `value` as a CMake bracket argument that survives any content.
function(_quorl_test_bracket out value)
  set(equals "=")
  string(FIND "${value}" "]${equals}]" at)
  while(NOT at EQUAL -1)
    string(APPEND equals "=")
    string(FIND "${value}" "]${equals}]" at)
  endwhile()
  set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

# Every element of the list variable `list` as a bracket argument, separated by spaces,
# and the number of words written, for a list that the test-time call reads by its count.
function(_quorl_test_counted_list out count_out list)
  set(text "")
  set(words 0)
  foreach(value IN LISTS ${list})
    _quorl_test_bracket(quoted "${value}")
    string(APPEND text " ${quoted}")
    math(EXPR words "${words} + 1")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
  set(${count_out} ${words} PARENT_SCOPE)
endfunction()

# Called as (KEYWORD VALUE)... LISTS, then for each of EMULATOR, EXTRA_ARGS and PROPERTIES
# the count of its words and the words. Keywords and values alternate and every list says
# how long it is, so that no word of a value or a list (a property named TIMEOUT, an
# argument named TARGET) can be taken for a keyword, as a keyword parser would.
function(quorl_test_discover_checks_at_test_time)
  set(at 0)
  while(at LESS ARGC)
    set(keyword "${ARGV${at}}")
    math(EXPR at "${at} + 1")
    if(keyword STREQUAL "LISTS")
      break()
    endif()
    set(arg_${keyword} "${ARGV${at}}")
    math(EXPR at "${at} + 1")
  endwhile()
  set(arg_EMULATOR "")
  foreach(list IN ITEMS EMULATOR EXTRA_ARGS PROPERTIES)
    set(count "${ARGV${at}}")
    math(EXPR at "${at} + 1")
    set(written_${list} "")  # the words as the tests file has them
    while(count GREATER 0)
      set(word "${ARGV${at}}")
      # A command word that a generator expression left empty is dropped, as from the
      # command of add_test(); a property's value may be empty.
      if(NOT word STREQUAL "" OR list STREQUAL "PROPERTIES")
        _quorl_test_bracket(quoted "${word}")
        string(APPEND written_${list} " ${quoted}")
      endif()
      if(list STREQUAL "EMULATOR" AND NOT word STREQUAL "")
        # The emulator also as a list, for the listing; escaped, so that a word holding ';'
        # stays one element.
        string(REPLACE ";" "\\;" word "${word}")
        list(APPEND arg_EMULATOR "${word}")
      endif()
      math(EXPR at "${at} + 1")
      math(EXPR count "${count} - 1")
    endwhile()
  endforeach()

  if(NOT EXISTS "${arg_EXECUTABLE}")
    # Not built (yet): one failing test that says so, instead of silently none.
    _quorl_test_bracket(not_built "${arg_TARGET}_NOT_BUILT")
    file(WRITE "${arg_TESTS_FILE}" "add_test(${not_built} ${not_built})\n")
    return()
  endif()
  if(EXISTS "${arg_TESTS_FILE}" AND NOT "${arg_EXECUTABLE}" IS_NEWER_THAN "${arg_TESTS_FILE}"
      AND NOT "${arg_INCLUDE_FILE}" IS_NEWER_THAN "${arg_TESTS_FILE}")
    return()
  endif()

  # The whole listing, even when CTest itself runs as one shard of a larger run.
  execute_process(
    COMMAND "${arg_CMAKE}" -E env --unset=TEST_TOTAL_SHARDS --unset=TEST_SHARD_INDEX
            --unset=TEST_SHARD_STATUS_FILE --unset=XML_OUTPUT_FILE
            ${arg_EMULATOR} "${arg_EXECUTABLE}" --list --format json
    WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
    TIMEOUT ${arg_TIMEOUT}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    file(REMOVE "${arg_TESTS_FILE}")
    message(FATAL_ERROR
      "quorl_test_discover_checks: listing the checks of ${arg_TARGET} failed (${status}).\n"
      "Command: ${arg_EXECUTABLE} --list --format json\n${listing}${errors}")
  endif()

  _quorl_test_bracket(executable "${arg_EXECUTABLE}")
  set(command "${written_EMULATOR} ${executable} [=[--exact]=]${written_EXTRA_ARGS} [=[--]=]")
  set(properties "${written_PROPERTIES}")
  _quorl_test_bracket(directory "${arg_WORKING_DIRECTORY}")
  # A test passes only when the program printed its summary of success, in any layout (the
  # colour codes of --color always included): an exit status of 0 alone may come from a check
  # that called _exit(0) before the report was complete. CTest ignores the exit status once a
  # pass expression is set, so a sanitizer's report at exit (after the summary) fails the
  # test through the fail expression.
  _quorl_test_bracket(pass_rule
    "\ntest result: [^ ]*ok[^ ]*\\. ;\"event\":\"suite_finished\",\"outcome\":\"ok\";<testsuites [^>]* failures=\"0\" errors=\"0\"")
  _quorl_test_bracket(fail_rule "ERROR: [A-Za-z]*Sanitizer")
  # A check that ended by skip() passed no step and failed none: CTest shows it as skipped.
  # ("." stands for the summary's ';', which would split the list of expressions.)
  _quorl_test_bracket(skip_rule
    "\ntest result: [^ ]*ok[^ ]*\\. 0 passed. 0 failed. 1 ignored. ;\"event\":\"suite_finished\",\"outcome\":\"ok\",\"passed\":0,\"failed\":0,\"ignored\":1,;<testsuite [^>]* tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"1\"")
  set(pass_rule " PASS_REGULAR_EXPRESSION ${pass_rule} FAIL_REGULAR_EXPRESSION ${fail_rule}")
  string(APPEND pass_rule " SKIP_REGULAR_EXPRESSION ${skip_rule}")
  string(ASCII 239 191 189 replacement_character)  # U+FFFD in UTF-8
  set(tests "# Written by quorl_test_discover_checks from the listing of ${arg_EXECUTABLE}\n")
  # One JSON object per line; split by hand, since check names may contain ';'.
  while(NOT listing STREQUAL "")
    string(FIND "${listing}" "\n" end)
    if(end EQUAL -1)
      set(line "${listing}")
      set(listing "")
    else()
      string(SUBSTRING "${listing}" 0 ${end} line)
      math(EXPR rest "${end} + 1")
      string(SUBSTRING "${listing}" ${rest} -1 listing)
    endif()
    if(line STREQUAL "")
      continue()
    endif()
    string(JSON name ERROR_VARIABLE name_error GET "${line}" name)
    string(JSON ignored ERROR_VARIABLE ignored_error GET "${line}" ignored)
    if(name_error OR ignored_error)
      message(FATAL_ERROR
        "quorl_test_discover_checks: ${arg_TARGET} listed a line that is not a check: ${line}")
    endif()
    _quorl_test_bracket(check "${name}")
    _quorl_test_bracket(test "${arg_TEST_PREFIX}${name}${arg_TEST_SUFFIX}")
    # The listing's JSON carries a name that is not UTF-8 with U+FFFD in place of each
    # ill-formed part, and that name selects no check: its test would run nothing and pass.
    # Such a name is asked for again; one that selects nothing gets a test that fails.
    string(FIND "${name}" "${replacement_character}" replaced)
    if(NOT replaced EQUAL -1)
      execute_process(
        COMMAND "${arg_CMAKE}" -E env --unset=TEST_TOTAL_SHARDS --unset=TEST_SHARD_INDEX
                --unset=TEST_SHARD_STATUS_FILE --unset=XML_OUTPUT_FILE
                ${arg_EMULATOR} "${arg_EXECUTABLE}" --list --format json --exact -- "${name}"
        WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
        TIMEOUT ${arg_TIMEOUT}
        RESULT_VARIABLE found_status
        OUTPUT_VARIABLE found
        ERROR_QUIET)
      if(NOT found_status EQUAL 0 OR found STREQUAL "")
        _quorl_test_bracket(cmake "${arg_CMAKE}")
        _quorl_test_bracket(unselectable
          "quorl_test_discover_checks: the name of this check is not UTF-8, so CTest cannot select it; give it a UTF-8 name")
        string(APPEND tests "add_test(${test} ${cmake} -E echo ${unselectable})\n")
        string(APPEND tests "set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION "
                            "[=[quorl_test_discover_checks: ]=]${properties})\n")
        continue()
      endif()
    endif()
    string(APPEND tests "add_test(${test}${command} ${check})\n")
    string(APPEND tests "set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY ${directory}${pass_rule}"
                        "${properties})\n")
    if(ignored)
      # Ignored checks stay visible in CTest, but do not run.
      string(APPEND tests "set_tests_properties(${test} PROPERTIES DISABLED TRUE)\n")
    endif()
  endwhile()
  file(WRITE "${arg_TESTS_FILE}" "${tests}")
endfunction()
