// Process entry of quorl_elf_selfcheck: hands the argument vector and the check table to
// the quorl_test harness, which returns only when every selected check passed (or after a
// listing or the help text) and otherwise ends the process with status 101.
#include <csignal>

#include <quorl_test/harness.hpp>

#include "checks.hpp"

int main(int argc, char** argv) {
  // Writing the report to a closed pipe must be an I/O error, not a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);
  quorl_test::test_main_static(argc, argv, tests::check_table());
  return 0;
}
