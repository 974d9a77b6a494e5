// The environment settings a quorl_test program reads, captured once as plain data so that
// planning a run is a function of its inputs, and what each setting means.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorl_test::detail {

// The CPUs this process may run on, or 1 when that cannot be determined: the worker count
// when neither --test-threads nor QUORL_TEST_THREADS gives one.
[[nodiscard]] std::size_t default_worker_count() noexcept;

// A seed for --shuffle when none is given: from the system's random source, else from
// the clock and the process id.
[[nodiscard]] std::uint64_t fresh_shuffle_seed() noexcept;

// The soft RLIMIT_STACK in bytes, or nothing when it is unlimited or cannot be read.
[[nodiscard]] std::optional<std::size_t> stack_limit_of_process() noexcept;

// Stack sizes of check threads: the main thread's usual 8 MiB at least, unless
// QUORL_TEST_STACK_SIZE asks for another size between the smallest and the largest.
inline constexpr std::size_t default_stack_size = std::size_t{8} << 20;
inline constexpr std::size_t smallest_stack_size = std::size_t{256} << 10;
inline constexpr std::size_t largest_stack_size = std::size_t{1} << 30;

struct Environment {
  std::optional<std::string> test_threads{};  // QUORL_TEST_THREADS
  std::optional<std::string> no_capture{};    // QUORL_TEST_NOCAPTURE
  std::optional<std::string> backtrace{};     // QUORL_BACKTRACE
  std::optional<std::string> time_limit{};    // QUORL_TEST_TIME_LIMIT
  // The protocol of distributed test runners (see sharding.hpp and io/report_files.hpp).
  std::optional<std::string> total_shards{};         // TEST_TOTAL_SHARDS
  std::optional<std::string> shard_index{};          // TEST_SHARD_INDEX
  std::optional<std::string> shard_status_file{};    // TEST_SHARD_STATUS_FILE
  std::optional<std::string> xml_output_file{};      // XML_OUTPUT_FILE
  std::optional<std::string> premature_exit_file{};  // TEST_PREMATURE_EXIT_FILE
  std::size_t available_cpus = default_worker_count();
  std::optional<std::string> fail_fast{};                             // QUORL_TEST_FAIL_FAST
  std::optional<std::string> shuffle_seed{};                          // QUORL_TEST_SHUFFLE_SEED
  std::uint64_t fresh_seed = fresh_shuffle_seed();                    // the seed of a shuffle that names none
  std::optional<std::string> stack_size{};                            // QUORL_TEST_STACK_SIZE
  std::optional<std::size_t> stack_limit = stack_limit_of_process();  // RLIMIT_STACK
  std::optional<std::string> isolate{};                               // QUORL_TEST_ISOLATE
  [[nodiscard]] static Environment of_process();
};

// "the environment setting NAME is \"VALUE\", but it should be SHOULD_BE": the message for
// a setting whose value cannot be used.
[[nodiscard]] std::string bad_setting(std::string_view name, const std::string& value,
                                      std::string_view should_be);

// QUORL_TEST_THREADS as a worker count, if it is set; the error names the setting.
[[nodiscard]] std::expected<std::optional<std::size_t>, std::string> worker_setting(
    const Environment& environment);

// QUORL_TEST_FAIL_FAST: "1" on, "0" or unset off; the error names the setting.
[[nodiscard]] std::expected<bool, std::string> fail_fast_setting(const Environment& environment);

// QUORL_TEST_ISOLATE: "1" on, "0" or unset off; the error names the setting.
[[nodiscard]] std::expected<bool, std::string> isolate_setting(const Environment& environment);

// QUORL_TEST_SHUFFLE_SEED as a seed, if it is set; the error names the setting.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> shuffle_seed_setting(
    const Environment& environment);

// The stack size of each check thread in bytes: QUORL_TEST_STACK_SIZE (a number of bytes,
// or of KiB or MiB with the suffix K or M) if it is set; else 8 MiB, or RLIMIT_STACK where
// that is larger, up to the largest size. The error names the setting.
[[nodiscard]] std::expected<std::size_t, std::string> stack_size_setting(const Environment& environment);

// QUORL_TEST_TIME_LIMIT as a length of time, if it is set; the error names the setting.
[[nodiscard]] std::expected<std::optional<std::chrono::nanoseconds>, std::string> time_limit_setting(
    const Environment& environment);

// Whether QUORL_TEST_NOCAPTURE leaves capture on: unset, or exactly "0".
[[nodiscard]] bool capture_setting(const Environment& environment) noexcept;

}  // namespace quorl_test::detail
