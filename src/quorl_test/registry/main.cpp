// The main() of quorl_elf::quorl_test_main: runs the checks the program registered.
#include <quorl_test/registration.hpp>

int main(int argc, char** argv) { return quorl_test::run_registered(argc, argv); }
