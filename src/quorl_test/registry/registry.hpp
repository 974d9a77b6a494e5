// The program's list of registered checks and the table that run_registered() runs: the
// checks in registration order, then sorted by name with repeated names refused.
#pragma once

#include <deque>
#include <expected>
#include <string>
#include <vector>

#include <quorl_test/registration.hpp>

namespace quorl_test::detail {

// The descriptors of the list that starts at `first`, in list order. The names of table
// checks ("check::case") are built into `names`, which must outlive the result.
[[nodiscard]] std::vector<CheckDescriptor> collect_checks(const Registration* first,
                                                          std::deque<std::string>& names);

// `checks` sorted by name, or the error that names a repeated name and its first two places
// in the order of file, line and column.
[[nodiscard]] std::expected<std::vector<CheckDescriptor>, std::string> sorted_table(
    std::vector<CheckDescriptor> checks);

// The first of the program's registrations, or null.
[[nodiscard]] const Registration* first_registration() noexcept;

}  // namespace quorl_test::detail
