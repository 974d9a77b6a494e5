// Runs the harness in-process on a table of checks and returns what it wrote, for the
// harness's unit tests.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorl_test/harness.hpp>

#include "quorl_test/session.hpp"

namespace quorl_test::testing {

// Turns a table of checks and a list of arguments into the status and texts of one harness run,
// without starting a program. run_harness collects both outputs in memory, and the tests then
// search these strings, using count_of where the number of matches matters.
struct HarnessRun {
  int status = 0;
  std::string out;
  std::string err;
};

// A plain descriptor named `name` that runs `body`.
constexpr CheckDescriptor make_check(std::string_view name, void (*body)()) {
  return {.name = name,
          .source_file = "tests/quorl_test/unit.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 1,
          .ignored = false,
          .ignore_message = std::nullopt,
          .expected_failure = {},
          .body = body};
}

inline HarnessRun run_harness(std::span<const CheckDescriptor> table,
                              std::initializer_list<std::string_view> args,
                              detail::Environment environment = {}, detail::Platform platform = {}) {
  // The first argument takes the place of the program's name, so callers pass just the options.
  std::vector<std::string_view> arguments{"prog"};
  arguments.insert(arguments.end(), args.begin(), args.end());
  detail::StringSink out;
  detail::StringSink err;
  HarnessRun run;
  run.status = detail::run_main(arguments, table, environment, detail::Streams{out, err, false}, platform);
  // The texts are taken after run_main has returned, when the sinks hold the whole output.
  run.out = std::move(out.text);
  run.err = std::move(err.text);
  return run;
}

inline std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // The search goes on behind each match, so matches do not overlap: "aa" is found twice in
  // "aaaa". The part must not be empty, because its length is what moves the search forward.
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

}  // namespace quorl_test::testing
