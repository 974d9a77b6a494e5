// Reading the environment settings and the CPUs available.
#include "quorl_test/cli/environment.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "quorl_test/cli/number.hpp"
#include "quorl_test/cli/seconds.hpp"

namespace quorl_test::detail {
namespace {

// The process environment is copied into plain strings first, and separate functions interpret
// those strings later, so a bad value surfaces as an error when its setting is asked for and not
// while the environment is read. An unset variable stays distinct from one set to an empty text.
// The interpreting functions take what they need from the Environment they are given, which lets a
// caller supply one built by hand.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::size_t default_worker_count() noexcept {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The affinity mask comes first because it counts the CPUs this process may use, which can be
  // fewer than are online. If the call fails, the online count stands in.
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf reports failure as -1, so anything not positive becomes one worker.
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

std::optional<std::size_t> stack_limit_of_process() noexcept {
  rlimit limit{};
  // RLIM_INFINITY is a marker and not a size, so it must not reach the arithmetic on stack sizes.
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::uint64_t fresh_shuffle_seed() noexcept {
  // Opening or reading a random_device can throw, and an exception leaving this noexcept function
  // would end the program.
  try {
    std::random_device source;
    // random_device yields 32-bit values: two make a seed of the whole 64-bit range.
    const auto high = static_cast<std::uint64_t>(source()) & 0xFFFF'FFFFu;
    const auto low = static_cast<std::uint64_t>(source()) & 0xFFFF'FFFFu;
    return (high << 32) | low;
  } catch (...) {
    // No random source: the clock and the process id still differ from run to run.
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    // The shift puts the process id into the high bits, away from the fast-changing low bits of
    // the clock.
    return static_cast<std::uint64_t>(ticks) ^ (static_cast<std::uint64_t>(getpid()) << 40);
  }
}

Environment Environment::of_process() {
  // These initializers are matched to the fields by position. The first nine are all optional
  // strings, so a swapped pair would still compile and read the wrong variable.
  Environment environment{
      environment_value("QUORL_TEST_THREADS"),       environment_value("QUORL_TEST_NOCAPTURE"),
      environment_value("QUORL_BACKTRACE"),          environment_value("QUORL_TEST_TIME_LIMIT"),
      environment_value("TEST_TOTAL_SHARDS"),        environment_value("TEST_SHARD_INDEX"),
      environment_value("TEST_SHARD_STATUS_FILE"),   environment_value("XML_OUTPUT_FILE"),
      environment_value("TEST_PREMATURE_EXIT_FILE"), default_worker_count()};
  // The remaining settings are assigned by name because fresh_seed sits among them and keeps the
  // value of its default initializer.
  environment.fail_fast = environment_value("QUORL_TEST_FAIL_FAST");
  environment.shuffle_seed = environment_value("QUORL_TEST_SHUFFLE_SEED");
  environment.stack_size = environment_value("QUORL_TEST_STACK_SIZE");
  environment.stack_limit = stack_limit_of_process();
  environment.isolate = environment_value("QUORL_TEST_ISOLATE");
  return environment;
}

std::string bad_setting(std::string_view name, const std::string& value, std::string_view should_be) {
  return "the environment setting " + std::string(name) + " is \"" + value + "\", but it should be " +
         std::string(should_be);
}

std::expected<std::optional<std::size_t>, std::string> worker_setting(const Environment& environment) {
  // Unset is a success holding an empty optional, which leaves the fallback to the caller.
  if (!environment.test_threads) return std::optional<std::size_t>();
  const auto count = parse_count(*environment.test_threads);
  if (!count) {
    return std::unexpected(
        bad_setting("QUORL_TEST_THREADS", *environment.test_threads, "a positive integer"));
  }
  return std::optional<std::size_t>(*count);
}

std::expected<bool, std::string> fail_fast_setting(const Environment& environment) {
  if (!environment.fail_fast || *environment.fail_fast == "0") return false;
  if (*environment.fail_fast == "1") return true;
  // The match is exact: "true", "01" and an empty text are all errors.
  return std::unexpected(bad_setting("QUORL_TEST_FAIL_FAST", *environment.fail_fast, "0 or 1"));
}

std::expected<bool, std::string> isolate_setting(const Environment& environment) {
  if (!environment.isolate || *environment.isolate == "0") return false;
  if (*environment.isolate == "1") return true;
  return std::unexpected(bad_setting("QUORL_TEST_ISOLATE", *environment.isolate, "0 or 1"));
}

std::expected<std::optional<std::uint64_t>, std::string> shuffle_seed_setting(
    const Environment& environment) {
  if (!environment.shuffle_seed) return std::optional<std::uint64_t>();
  const auto seed = parse_whole_number_64(*environment.shuffle_seed);
  if (!seed) {
    return std::unexpected(bad_setting("QUORL_TEST_SHUFFLE_SEED", *environment.shuffle_seed,
                                       "a whole number from 0 to 18446744073709551615"));
  }
  return std::optional<std::uint64_t>(*seed);
}

std::expected<std::size_t, std::string> stack_size_setting(const Environment& environment) {
  if (!environment.stack_size) {
    // A missing limit counts as 0 and is raised to the default. A limit of 4 MiB gives 8 MiB, 64
    // MiB is kept, and 2 GiB is cut to 1 GiB.
    const std::size_t limit = environment.stack_limit.value_or(0);
    return std::clamp(limit, default_stack_size, largest_stack_size);
  }
  const std::string& text = *environment.stack_size;
  std::string_view digits = text;
  std::size_t unit = 1;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M')) {
    unit = digits.back() == 'K' ? std::size_t{1} << 10 : std::size_t{1} << 20;
    // Once the suffix is gone, a lone "K" leaves no digits and the number parser refuses it.
    digits.remove_suffix(1);
  }
  const auto number = parse_whole_number(digits);
  // The limit is divided by the unit instead of multiplying the number, so a huge number cannot
  // overflow: with K the upper bound is 1048576, with M it is 1024.
  if (!number || *number < smallest_stack_size / unit || *number > largest_stack_size / unit) {
    return std::unexpected(
        bad_setting("QUORL_TEST_STACK_SIZE", text,
                    "a number of bytes from 256K to 1024M, optionally with the suffix K or M"));
  }
  return *number * unit;
}

std::expected<std::optional<std::chrono::nanoseconds>, std::string> time_limit_setting(
    const Environment& environment) {
  if (!environment.time_limit) return std::optional<std::chrono::nanoseconds>();
  const auto length = parse_seconds(*environment.time_limit);
  if (!length) {
    return std::unexpected(bad_setting("QUORL_TEST_TIME_LIMIT", *environment.time_limit,
                                       "a positive number of seconds, such as 30 or 0.5"));
  }
  return std::optional<std::chrono::nanoseconds>(*length);
}

bool capture_setting(const Environment& environment) noexcept {
  // Any set value other than exactly "0" turns capture off, "00" included; there is no error case.
  return !environment.no_capture || *environment.no_capture == "0";
}

}  // namespace quorl_test::detail
