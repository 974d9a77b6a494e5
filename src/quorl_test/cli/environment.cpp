// Reading the environment settings and the CPUs available.
#include "quorl_test/cli/environment.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "quorl_test/cli/number.hpp"

namespace quorl_test::detail {
namespace {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::size_t default_worker_count() noexcept {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

std::optional<std::size_t> stack_limit_of_process() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

Environment Environment::of_process() {
  Environment environment{
      environment_value("QUORL_TEST_THREADS"), environment_value("QUORL_TEST_NOCAPTURE"),
      environment_value("QUORL_BACKTRACE"),    environment_value("TEST_TOTAL_SHARDS"),
      environment_value("TEST_SHARD_INDEX"),   environment_value("TEST_SHARD_STATUS_FILE"),
      environment_value("XML_OUTPUT_FILE"),    default_worker_count()};
  environment.stack_size = environment_value("QUORL_TEST_STACK_SIZE");
  environment.stack_limit = stack_limit_of_process();
  return environment;
}

std::string bad_setting(std::string_view name, const std::string& value, std::string_view should_be) {
  return "the environment setting " + std::string(name) + " is \"" + value + "\", but it should be " +
         std::string(should_be);
}

std::expected<std::optional<std::size_t>, std::string> worker_setting(const Environment& environment) {
  if (!environment.test_threads) return std::optional<std::size_t>();
  const auto count = parse_count(*environment.test_threads);
  if (!count) {
    return std::unexpected(
        bad_setting("QUORL_TEST_THREADS", *environment.test_threads, "a positive integer"));
  }
  return std::optional<std::size_t>(*count);
}

std::expected<std::size_t, std::string> stack_size_setting(const Environment& environment) {
  if (!environment.stack_size) {
    const std::size_t limit = environment.stack_limit.value_or(0);
    return std::clamp(limit, default_stack_size, largest_stack_size);
  }
  const std::string& text = *environment.stack_size;
  std::string_view digits = text;
  std::size_t unit = 1;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M')) {
    unit = digits.back() == 'K' ? std::size_t{1} << 10 : std::size_t{1} << 20;
    digits.remove_suffix(1);
  }
  const auto number = parse_whole_number(digits);
  if (!number || *number < smallest_stack_size / unit || *number > largest_stack_size / unit) {
    return std::unexpected(
        bad_setting("QUORL_TEST_STACK_SIZE", text,
                    "a number of bytes from 256K to 1024M, optionally with the suffix K or M"));
  }
  return *number * unit;
}

bool capture_setting(const Environment& environment) noexcept {
  return !environment.no_capture || *environment.no_capture == "0";
}

}  // namespace quorl_test::detail
