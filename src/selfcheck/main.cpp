// Process entry of quorl_elf_selfcheck: hands the argument vector and the check table to
// the quorl_test harness, which returns only when every selected check passed (or after a
// listing or the help text) and otherwise ends the process with status 101. The harness
// ignores the broken-pipe signal first thing, so that writing the report to a closed pipe
// is an I/O error and not a fatal signal.
#include <quorl_test/harness.hpp>

#include "checks.hpp"

int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, tests::check_table());
  return 0;
}
