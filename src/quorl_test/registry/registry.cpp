// The list the registration macros link into at start-up, the table built from it, and
// run_registered().
#include "quorl_test/registry/registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <tuple>

namespace quorl_test::detail {
namespace {

// Constant-initialised, so registrations made by other files' static initialisation find
// them ready whatever the order.
const Registration* first = nullptr;
const Registration** last = &first;

std::string place(const CheckDescriptor& check) {
  return std::string(check.source_file) + ":" + std::to_string(check.start_line) + ":" +
         std::to_string(check.start_column);
}

}  // namespace

Registration::Registration(const CheckDescriptor* checks, std::size_t count,
                           std::string_view (*case_name)(std::size_t)) noexcept
    : checks(checks), count(count), case_name(case_name) {
  *last = this;
  last = &next;
}

const Registration* first_registration() noexcept { return first; }

std::vector<CheckDescriptor> collect_checks(const Registration* first, std::deque<std::string>& names) {
  std::vector<CheckDescriptor> checks;
  for (const Registration* group = first; group != nullptr; group = group->next) {
    for (std::size_t i = 0; i < group->count; ++i) {
      CheckDescriptor check = group->checks[i];
      if (group->case_name != nullptr) {
        std::string& name = names.emplace_back(check.name);
        name.append("::");
        name.append(group->case_name(i));
        check.name = name;
      }
      checks.push_back(check);
    }
  }
  return checks;
}

std::expected<std::vector<CheckDescriptor>, std::string> sorted_table(std::vector<CheckDescriptor> checks) {
  // By name; a repeated name's places by file, line and column, whatever order the linker
  // gave the files' registrations.
  std::vector<std::size_t> order(checks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto key = [&checks](std::size_t i) {
    const CheckDescriptor& check = checks[i];
    return std::tuple(check.name, check.source_file, check.start_line, check.start_column, i);
  };
  std::ranges::sort(order, [&key](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::vector<CheckDescriptor> sorted;
  sorted.reserve(checks.size());
  for (const std::size_t i : order) sorted.push_back(checks[i]);
  const auto repeated = std::ranges::adjacent_find(sorted, {}, &CheckDescriptor::name);
  if (repeated == sorted.end()) return sorted;
  return std::unexpected("the check " + std::string(repeated->name) + " is defined twice: at " +
                         place(*repeated) + " and at " + place(*std::next(repeated)));
}

}  // namespace quorl_test::detail

namespace quorl_test {

std::span<const CheckDescriptor> registered_checks() {
  // Never destroyed: threads of checks that outlive the run may still read the names.
  static auto* const names = new std::deque<std::string>;
  static const auto* const checks =
      new const std::vector<CheckDescriptor>(detail::collect_checks(detail::first_registration(), *names));
  return *checks;
}

int run_registered(int argc, char** argv) {
  auto table = detail::sorted_table({registered_checks().begin(), registered_checks().end()});
  if (!table) {
    std::cout.flush();
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", table.error().c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  test_main_static(argc, argv, *table);
  return 0;
}

}  // namespace quorl_test
