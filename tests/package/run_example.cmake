# Installs the built tree into a scratch prefix, then configures and builds examples/
# against it as C++ STANDARD with the same compiler and flags, and runs it: the listing
# of its registered checks, a run, and its CTest tests (one per check).
# Variables: BUILD_DIR, CONSUMER_DIR, WORK_DIR, CXX, CXX_FLAGS, LINK_FLAGS, STANDARD.
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)
function(expect_equal actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n${actual}\nexpected:\n${expected}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G Ninja -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_CXX_STANDARD=${STANDARD} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The checks were compiled as the standard asked for, not raised by a package requirement.
file(READ ${WORK_DIR}/build/compile_commands.json commands)
string(REGEX MATCH "[^\n]*-std=[^ ]*[^\n]*conversion_checks.cpp" command "${commands}")
# clang with this CMake spells C++23 as c++2b (and C++20 as c++2a where it is older).
set(spellings ${STANDARD})
if(STANDARD STREQUAL "23")
  list(APPEND spellings 2b)
elseif(STANDARD STREQUAL "20")
  list(APPEND spellings 2a)
endif()
list(JOIN spellings "|" spelling)
if(NOT command MATCHES "-std=c\\+\\+(${spelling}) ")
  message(FATAL_ERROR "checks not compiled as C++${STANDARD}: ${command}")
endif()

# Sorted by name across both files; typed checks with the types as written.
run(${WORK_DIR}/build/example_checks --list)
expect_equal("${output}" "conversion::freezing_point: test
conversion::known_points::body: test
conversion::known_points::boiling: test
conversion::known_points::minus_forty: test
conversion::rounds_to_nearest<int>: test
conversion::rounds_to_nearest<short>: test
conversion::rounds_to_nearest<std::int64_t>: test
parsing::reads_kelvin: test
parsing::reads_what_format_writes: test
parsing::refuses_fahrenheit: test

10 tests, 0 benchmarks
" "listing")

# Where a check stands: the file relative to the project, the span of its name.
run(${WORK_DIR}/build/example_checks --list --format json --exact conversion::freezing_point)
string(REGEX MATCH "\"source_file\":\"[^\"]*\",\"start_line\":[0-9]+,\"start_column\":[0-9]+,\"end_line\":[0-9]+,\"end_column\":[0-9]+"
       place "${output}")
expect_equal("${place}" "\"source_file\":\"checks/conversion_checks.cpp\",\"start_line\":10,\"start_column\":18,\"end_line\":10,\"end_column\":32"
             "place of conversion::freezing_point in ${output}")

run(${WORK_DIR}/build/example_checks)
if(NOT output MATCHES "test parsing::reads_kelvin \\.\\.\\. ignored, kelvin is not supported yet\n"
   OR NOT output MATCHES "test result: ok\\. 9 passed; 0 failed; 1 ignored;")
  message(FATAL_ERROR "the run printed:\n${output}")
endif()

run(${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build -j2)
if(NOT output MATCHES "100% tests passed, 0 tests failed out of 9")
  message(FATAL_ERROR "CTest printed:\n${output}")
endif()
