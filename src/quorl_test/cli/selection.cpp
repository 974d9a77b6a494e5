// Selection of checks by name.
#include "quorl_test/cli/selection.hpp"

#include <algorithm>
#include <string_view>

namespace quorl_test::detail {
namespace {

// Selects checks in one pass, which keeps table order. A check stays only if every condition in
// select_checks holds. Filters and skips share matches_any, which compares whole names when exact
// is set and looks for a substring otherwise.
bool matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
  return std::ranges::any_of(filters,
                             [&](const std::string& filter) { return matches(name, filter, exact); });
}

}  // namespace

Selection select_checks(std::span<const CheckDescriptor> table, const Options& options) {
  Selection selection;
  selection.run_ignored = options.ignored || options.include_ignored;
  for (const CheckDescriptor& check : table) {
    // matches_any is false for an empty list: no skips excludes nothing, but having no filters
    // needs its own test.
    const bool keep = options.run_checks &&
                      (options.filters.empty() || matches_any(check.name, options.filters, options.exact)) &&
                      !matches_any(check.name, options.skips, options.exact) &&
                      (!options.ignored || check.ignored);
    // Points into the table, which must outlive the selection.
    if (keep) selection.checks.push_back(&check);
  }
  selection.filtered_out = table.size() - selection.checks.size();
  return selection;
}

}  // namespace quorl_test::detail
