// The memory scenarios of the harness benchmark, with a table made at run time so that
// the count of checks is a command-line argument rather than a build:
//
//   harness_bench_memory silent COUNT [HARNESS OPTIONS...]  COUNT checks that pass silently
//   harness_bench_memory loud MIB [HARNESS OPTIONS...]      one check that prints MIB MiB,
//                                                           then fails
//
// The names live in one buffer of fixed-width entries, and the descriptors in a vector of
// exactly the table's size, so that the program's own share of the memory per check is
// known: sizeof(CheckDescriptor) plus the name's bytes. measure_memory.sh runs it through
// harness_bench_measure, which reads the peak from outside the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <quorl_test/harness.hpp>

namespace {

std::size_t loud_mebibytes = 0;

void silent_check() {}

void loud_check() {
  const std::string block(64 * 1024, 'x');
  for (std::size_t written = 0; written < loud_mebibytes * 1024 * 1024; written += block.size()) {
    std::fwrite(block.data(), 1, block.size(), stdout);
  }
  quorl_test::fail("the loud check fails after its output");
}

quorl_test::CheckDescriptor descriptor(std::string_view name, void (*body)()) {
  return {.name = name,
          .source_file = "bench/harness/support/memory_main.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 2,
          .ignore_message = std::nullopt,
          .body = body};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: harness_bench_memory silent COUNT | loud MIB [HARNESS OPTIONS...]\n", stderr);
    return 2;
  }
  const std::string_view scenario = argv[1];
  const std::size_t number = std::strtoull(argv[2], nullptr, 10);
  std::vector<quorl_test::CheckDescriptor> table;
  std::string names;
  if (scenario == "silent") {
    constexpr std::size_t width = 20;  // "memory::check_" and six digits
    names.resize(number * width);
    table.reserve(number);
    for (std::size_t i = 0; i < number; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "memory::check_%06zu", i);
      char* entry = names.data() + i * width;
      std::memcpy(entry, name, width);
      table.push_back(descriptor(std::string_view(entry, width), &silent_check));
    }
  } else if (scenario == "loud") {
    loud_mebibytes = number;
    table.push_back(descriptor("memory::loud", &loud_check));
  } else {
    std::fputs("harness_bench_memory: the scenario is silent or loud\n", stderr);
    return 2;
  }
  // The program's name, then the harness's options.
  std::vector<char*> arguments{argv[0]};
  arguments.insert(arguments.end(), argv + 3, argv + argc);
  quorl_test::test_main_static(static_cast<int>(arguments.size()), arguments.data(), table);
}
