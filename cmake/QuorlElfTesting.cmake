# quorl_elf_add_test_executable(name SOURCES ... [LIBRARIES ...] [INCLUDE_DIRS ...]
#                               [DEFINITIONS ...] [INTERNAL] [NO_DISCOVERY]
#                               [DISCOVERY_OPTIONS ...])
#
# One test executable of this project: the project's warning set, GoogleTest's main
# unless NO_DISCOVERY is given (then it is a program that tests run, such as a fixture),
# and each GoogleTest case registered as its own CTest test. INTERNAL lets the sources
# include the libraries' private headers ("quorl_test/cli/options.hpp", ...).
function(quorl_elf_add_test_executable name)
  cmake_parse_arguments(TEST "INTERNAL;NO_DISCOVERY" ""
                        "SOURCES;LIBRARIES;INCLUDE_DIRS;DEFINITIONS;DISCOVERY_OPTIONS" ${ARGN})
  add_executable(${name} ${TEST_SOURCES})
  if(TEST_INTERNAL)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  endif()
  target_include_directories(${name} PRIVATE ${TEST_INCLUDE_DIRS})
  target_compile_definitions(${name} PRIVATE ${TEST_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${TEST_LIBRARIES})
  quorl_elf_set_warnings(${name})
  if(NOT TEST_NO_DISCOVERY)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${TEST_DISCOVERY_OPTIONS})
  endif()
endfunction()
