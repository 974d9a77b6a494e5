// The --isolate scenario of the harness benchmark: 1,000 trivial checks, of which every
// hundredth (crash::check_050, crash::check_150, ...) aborts, so that a run goes on only
// when something keeps the crashes apart: --isolate, or one process per check through
// quorl_test_discover_checks and CTest (compare.sh runs both).
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <quorl_test/harness.hpp>

namespace {

constexpr std::size_t check_count = 1000;
constexpr std::size_t crash_every = 100;
constexpr std::size_t name_width = 16;               // "crash::check_" and three digits
constexpr std::size_t name_stride = name_width + 1;  // and the zero that snprintf ends it with

void passes() {}
void aborts() { std::abort(); }

}  // namespace

int main(int argc, char** argv) {
  static std::array<char, check_count * name_stride> names{};
  static std::array<quorl_test::CheckDescriptor, check_count> table{};
  for (std::size_t i = 0; i < check_count; ++i) {
    char* name = names.data() + i * name_stride;
    std::snprintf(name, name_stride, "crash::check_%03zu", i);
    table[i] = {.name = std::string_view(name, name_width),
                .source_file = "bench/harness/support/crash_main.cpp",
                .start_line = 1,
                .start_column = 1,
                .end_line = 1,
                .end_column = 2,
                .ignore_message = std::nullopt,
                .body = i % crash_every == crash_every / 2 ? &aborts : &passes};
  }
  quorl_test::test_main_static(argc, argv, table);
  return 0;
}
