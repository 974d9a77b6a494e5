// Checks that end late, for the end-to-end tests of time limits and of threads started
// with spawn() that outlive their check (tests/e2e/limits_checks.py): a check that never
// ends, checks that end in time, a check whose spawned thread fails after the check has
// been reported, one whose spawned thread prints after it, and a slow check that keeps
// the run going while those late threads act.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <quorl_test/harness.hpp>

namespace limits {
namespace {

using namespace std::chrono_literals;

// How long a late thread waits before it acts, and how long the last check keeps the run
// going: with one worker and the table's order, every late act falls inside the run.
constexpr auto late_delay = 100ms;
constexpr auto slow_check_length = 600ms;

void hangs() {
  std::cout << "before the hang" << std::endl;
  for (;;) std::this_thread::sleep_for(1s);
}

void hangs_silently() {
  for (;;) std::this_thread::sleep_for(1s);
}

void ends_in_time() { std::this_thread::sleep_for(10ms); }

void quick() { std::puts("quick output"); }

void spawned_thread_fails_late() {
  std::puts("the check itself passes");
  quorl_test::spawn([] {
    std::this_thread::sleep_for(late_delay);
    std::puts("the late thread fails now");
    throw std::runtime_error("late trouble");
  }).detach();
}

void spawned_thread_prints_late() {
  quorl_test::spawn([] {
    std::this_thread::sleep_for(late_delay);
    std::puts("printed after the check ended");
  }).detach();
}

void waits_for_late_threads() { std::this_thread::sleep_for(slow_check_length); }

constexpr quorl_test::CheckDescriptor check(std::string_view name, void (*body)()) {
  return {.name = name,
          .source_file = "tests/programs/limits_fixture_main.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 2,
          .ignore_message = std::nullopt,
          .body = body};
}

constexpr std::array table{
    check("limits::ends_in_time", &ends_in_time),
    check("limits::hangs", &hangs),
    check("limits::hangs_silently", &hangs_silently),
    check("limits::quick", &quick),
    check("limits::spawned_thread_fails_late", &spawned_thread_fails_late),
    check("limits::spawned_thread_prints_late", &spawned_thread_prints_late),
    check("limits::waits_for_late_threads", &waits_for_late_threads),
};

}  // namespace
}  // namespace limits

// With LIMITS_FIXTURE_LINGER set, the program goes on for a while after a passing run, as
// a program with more work after its checks would: long enough for a late thread to fail
// after the report is complete.
int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, limits::table);
  if (std::getenv("LIMITS_FIXTURE_LINGER") != nullptr) std::this_thread::sleep_for(4 * limits::late_delay);
  return 0;
}
