// The harness's whole run as a function of its inputs: arguments, table, environment,
// output sinks and platform. test_main_static() feeds it the real process state; tests
// feed it their own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <quorl_test/harness.hpp>

#include "quorl_test/io/output_sink.hpp"
#include "quorl_test/run/scheduler.hpp"

namespace quorl_test::detail {

struct Environment {
  std::optional<std::string> test_threads{};  // QUORL_TEST_THREADS
  std::optional<std::string> no_capture{};    // QUORL_TEST_NOCAPTURE
  std::optional<std::string> backtrace{};     // QUORL_BACKTRACE
  // The protocol of distributed test runners (see sharding.hpp and output_files.hpp).
  std::optional<std::string> total_shards{};       // TEST_TOTAL_SHARDS
  std::optional<std::string> shard_index{};        // TEST_SHARD_INDEX
  std::optional<std::string> shard_status_file{};  // TEST_SHARD_STATUS_FILE
  std::optional<std::string> xml_output_file{};    // XML_OUTPUT_FILE
  [[nodiscard]] static Environment of_process();
};

struct Streams {
  OutputSink& out;  // the report
  OutputSink& err;  // error messages and warnings of the harness
  bool out_is_terminal = false;
};

// The exit status: 0 after a passing run, a listing or the help text; 101 otherwise.
[[nodiscard]] int run_main(std::span<const std::string_view> arguments,
                           std::span<const CheckDescriptor> table, const Environment& environment,
                           const Streams& streams, const Platform& platform);

// Worker count when neither --test-threads nor QUORL_TEST_THREADS gives one: the CPUs this
// process may run on, or 1 when that cannot be determined.
[[nodiscard]] std::size_t default_worker_count() noexcept;

}  // namespace quorl_test::detail
