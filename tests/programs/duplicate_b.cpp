// The other file that defines zoo::twice (see duplicate_a.cpp).
#include <quorl_test/quorl_test.hpp>

namespace zoo {
namespace {
QUORL_TEST_CHECK(twice) {}
}  // namespace
}  // namespace zoo
