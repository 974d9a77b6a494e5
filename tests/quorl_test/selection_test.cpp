// Selection of checks by filters, --exact, --skip and the ignored options.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "harness_test_support.hpp"
#include "quorl_test/cli/selection.hpp"

namespace quorl_test::detail {
namespace {

// Runs select_checks over one table of four checks, two of them marked ignored, and compares the
// names that come back. Each case gives command-line options, and selected() turns the resulting
// selection into a list of names and the number of checks left out. The names are compared in
// order, so a selection has to follow the table. Selecting calls no check, which is why one empty
// body serves them all.
void nothing() {}

CheckDescriptor ignored(std::string_view name) {
  CheckDescriptor check = testing::make_check(name, &nothing);
  check.ignored = true;
  return check;
}

// alpha is a whole name part in a::alpha and only the start of one in b::alphabet, so a plain
// filter takes both while --exact with alpha takes neither.
const std::array table{testing::make_check("a::alpha", &nothing), ignored("a::beta"),
                       testing::make_check("b::alphabet", &nothing), ignored("b::gamma")};

std::vector<std::string> selected(const Options& options, std::size_t* filtered_out = nullptr) {
  const Selection selection = select_checks(table, options);
  std::vector<std::string> names;
  for (const CheckDescriptor* check : selection.checks) names.emplace_back(check->name);
  if (filtered_out != nullptr) *filtered_out = selection.filtered_out;
  return names;
}

TEST(Selection, Table) {
  using Names = std::vector<std::string>;
  struct Case {
    CommandLine given;
    Names expected;
    // When false, even an empty command line must select nothing, and all four checks count as
    // filtered out.
    bool run_checks = true;
  };
  const std::vector<Case> cases{
      {{}, {"a::alpha", "a::beta", "b::alphabet", "b::gamma"}},
      {{.filters = {"alpha"}}, {"a::alpha", "b::alphabet"}},
      {{.filters = {"gamma", "a::"}}, {"a::alpha", "a::beta", "b::gamma"}},  // table order, not filter order
      {{.filters = {"alpha"}, .exact = true}, {}},
      {{.filters = {"a::alpha"}, .exact = true}, {"a::alpha"}},
      {{.skips = {"alpha"}}, {"a::beta", "b::gamma"}},
      {{.skips = {"a::alpha"}, .exact = true}, {"a::beta", "b::alphabet", "b::gamma"}},
      {{.filters = {"a"}, .skips = {"b::", "beta"}}, {"a::alpha"}},
      {{.ignored = true}, {"a::beta", "b::gamma"}},
      {{.filters = {"b::"}, .ignored = true}, {"b::gamma"}},
      {{.include_ignored = true}, {"a::alpha", "a::beta", "b::alphabet", "b::gamma"}},
      {{}, {}, /*run_checks=*/false},
  };
  for (const Case& c : cases) {
    Options options{c.given};
    options.run_checks = c.run_checks;
    std::size_t filtered_out = 0;
    EXPECT_EQ(selected(options, &filtered_out), c.expected);
    // A check that is not selected must be counted, whichever option dropped it: the filter alpha
    // keeps two of the four, so the count is 2.
    EXPECT_EQ(filtered_out, table.size() - c.expected.size());
  }
}

TEST(Selection, IgnoredChecksRunOnlyWhenAskedFor) {
  // The first case above shows that ignored checks are selected by default too; this flag is what
  // tells whether they are to run.
  EXPECT_FALSE(select_checks(table, Options{}).run_ignored);
  EXPECT_TRUE(select_checks(table, Options{{.ignored = true}}).run_ignored);
  EXPECT_TRUE(select_checks(table, Options{{.include_ignored = true}}).run_ignored);
}

}  // namespace
}  // namespace quorl_test::detail
