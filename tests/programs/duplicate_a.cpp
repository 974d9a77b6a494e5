// One of two files that each define zoo::twice in an anonymous namespace: the program
// links, and run_registered() refuses to run it.
#include <quorl_test/quorl_test.hpp>

namespace zoo {
namespace {
QUORL_TEST_CHECK(twice) {}
QUORL_TEST_CHECK(once) {}
}  // namespace
}  // namespace zoo
