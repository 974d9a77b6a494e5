// The second file of the registered-checks program: checks whose names sort among those
// of registered_main.cpp.
#include <cstdio>

#include <quorl_test/quorl_test.hpp>

namespace zoo {

QUORL_TEST_CHECK(from_the_second_file) { std::printf("second file\n"); }

}  // namespace zoo
