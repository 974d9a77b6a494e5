// The sharding settings and the split of the selection.
#include "quorl_test/cli/sharding.hpp"

#include "quorl_test/cli/environment.hpp"
#include "quorl_test/cli/number.hpp"

namespace quorl_test::detail {

// Turns two optional settings into a shard and cuts a selection down to it. In parse_shard an
// absent pair is a success holding no shard, while a half-set or malformed pair is an error
// message. keep_shard relies on a total above zero and works on the list that select_checks has
// already filtered.
std::expected<std::optional<Shard>, std::string> parse_shard(const std::optional<std::string>& total,
                                                             const std::optional<std::string>& index) {
  if (!total && !index) return std::optional<Shard>();
  if (!total || !index) {
    const std::string_view set = total ? "TEST_TOTAL_SHARDS" : "TEST_SHARD_INDEX";
    const std::string_view unset = total ? "TEST_SHARD_INDEX" : "TEST_TOTAL_SHARDS";
    return std::unexpected("the environment setting " + std::string(set) + " is set but " +
                           std::string(unset) + " is not; set both or neither");
  }
  const auto shards = parse_count(*total);
  if (!shards) return std::unexpected(bad_setting("TEST_TOTAL_SHARDS", *total, "a positive integer"));
  const auto position = parse_whole_number(*index);
  // The total is parsed first because it bounds the index: with 4 shards, 0 to 3 pass.
  if (!position || *position >= *shards) {
    return std::unexpected(
        bad_setting("TEST_SHARD_INDEX", *index,
                    "a whole number below TEST_TOTAL_SHARDS (" + std::to_string(*shards) + ")"));
  }
  return std::optional<Shard>(Shard{*position, *shards});
}

void keep_shard(Selection& selection, const Shard& shard) {
  std::vector<const CheckDescriptor*> kept;
  for (std::size_t position = 0; position < selection.checks.size(); ++position) {
    // With five checks, total 2 and index 1, positions 1 and 3 stay and three more count as
    // filtered out.
    if (position % shard.total == shard.index) kept.push_back(selection.checks[position]);
  }
  selection.filtered_out += selection.checks.size() - kept.size();
  selection.checks = std::move(kept);
}

}  // namespace quorl_test::detail
