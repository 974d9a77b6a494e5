// 1 KiB of check output as 16 insertions of one 64-byte line each.
#include "print.hpp"

#include <iostream>
#include <string_view>

namespace harness_bench {
namespace {

constexpr std::string_view line = "the quick brown fox jumps over the lazy dog; 0123456789abcdefgh\n";
static_assert(line.size() == 64);

}  // namespace

void print_kibibyte() {
  for (int i = 0; i < 16; ++i) std::cout << line;
}

}  // namespace harness_bench
