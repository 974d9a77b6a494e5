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
  std::size_t count = 0;
  for (const Registration* group = first; group != nullptr; group = group->next) count += group->count;
  std::vector<CheckDescriptor> checks;
  checks.reserve(count);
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
  // Files whose checks are defined in name order need no sort; otherwise one by name alone.
  if (!std::ranges::is_sorted(checks, {}, &CheckDescriptor::name)) {
    std::ranges::sort(checks, {}, &CheckDescriptor::name);
  }
  const auto repeated = std::ranges::adjacent_find(checks, {}, &CheckDescriptor::name);
  if (repeated == checks.end()) return checks;
  // The name's places by file, line and column, whatever order the linker gave the files.
  std::vector<const CheckDescriptor*> places;
  for (auto same = repeated; same != checks.end() && same->name == repeated->name; ++same)
    places.push_back(&*same);
  const auto key = [](const CheckDescriptor* check) {
    return std::tuple(check->source_file, check->start_line, check->start_column);
  };
  std::ranges::sort(places,
                    [&key](const CheckDescriptor* a, const CheckDescriptor* b) { return key(a) < key(b); });
  return std::unexpected("the check " + std::string(repeated->name) + " is defined twice: at " +
                         place(*places[0]) + " and at " + place(*places[1]));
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
  const std::span<const CheckDescriptor> registered = registered_checks();
  auto table = detail::sorted_table({registered.begin(), registered.end()});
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
