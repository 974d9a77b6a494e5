// Sharding across machines, as distributed test runners ask for it through the
// environment: TEST_TOTAL_SHARDS and TEST_SHARD_INDEX split the selection, and
// TEST_SHARD_STATUS_FILE is touched to tell the runner that the program understands them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "quorl_test/cli/selection.hpp"

namespace quorl_test::detail {

struct Shard {
  std::size_t index = 0;  // below `total`
  std::size_t total = 1;
};

// The shard the two settings name; nothing when neither is set. Both must be set, the
// total a positive whole number and the index a whole number below it. The error is a
// message that names the settings and quotes the offending value.
[[nodiscard]] std::expected<std::optional<Shard>, std::string> parse_shard(
    const std::optional<std::string>& total, const std::optional<std::string>& index);

// Keeps the checks whose position in `selection` (after the filters) modulo the total
// equals the index; the others count as filtered out.
void keep_shard(Selection& selection, const Shard& shard);

}  // namespace quorl_test::detail
