// The cost of passing steps: one check that runs a fixed number of passing assert_eq
// steps on words the compiler cannot see, so that nothing folds. compare.sh builds it
// twice, against the headers of this tree and of an older commit, and times the two
// programs side by side.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <quorl_test/harness.hpp>

namespace {

constexpr std::uint64_t step_count = 1'000'000'000;
constexpr std::size_t word_count = 1024;  // a power of two: the index is a mask, not a division

std::vector<std::uint32_t> words;   // filled at run time
std::vector<std::uint32_t> mirror;  // the same words in another array

void passing_steps() {
  for (std::uint64_t i = 0; i < step_count; ++i) {
    quorl_test::assert_eq(words[i % word_count], mirror[i % word_count]);
  }
}

constexpr std::array checks{quorl_test::CheckDescriptor{.name = "bench::passing_steps",
                                                        .source_file = "bench/steps/passing_steps.cpp",
                                                        .start_line = 19,
                                                        .start_column = 6,
                                                        .end_line = 19,
                                                        .end_column = 19,
                                                        .ignore_message = std::nullopt,
                                                        .body = &passing_steps}};

}  // namespace

int main(int argc, char** argv) {
  for (std::uint32_t i = 0; i < word_count; ++i)
    words.push_back(i * 2654435761u + static_cast<std::uint32_t>(argc));
  mirror = words;
  quorl_test::test_main_static(argc, argv, checks);
  return 0;
}
