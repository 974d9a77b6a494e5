// Which checks of the table a command line selects, in table order.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <quorl_test/harness.hpp>

#include "quorl_test/cli/options.hpp"

namespace quorl_test::detail {

struct Selection {
  std::vector<const CheckDescriptor*> checks;  // in table order
  std::size_t filtered_out = 0;                // table entries the selection left out
  bool run_ignored = false;                    // whether selected ignored checks run
};

// Filters (any matches; all when none), then --skip filters (none may match), then
// --ignored / --include-ignored; --bench alone selects nothing, as there are no benchmarks.
[[nodiscard]] Selection select_checks(std::span<const CheckDescriptor> table, const Options& options);

}  // namespace quorl_test::detail
