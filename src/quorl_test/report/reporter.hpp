// The events of a run and the interface that every report layout implements. Only the
// harness's main thread calls a reporter, so implementations need no locking. A reporter
// writes through an OutputSink, which keeps the first failed write; the caller asks the
// sink after each event.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <quorl_test/harness.hpp>

namespace quorl_test::detail {

enum class Outcome { passed, failed, ignored };

struct RunStart {
  std::size_t selected = 0;
  std::size_t filtered_out = 0;
  std::size_t workers = 1;
};

struct CheckEnd {
  const CheckDescriptor* check = nullptr;
  Outcome outcome = Outcome::passed;
  std::string captured;                        // raw bytes; empty when capture is off
  std::optional<std::string> failure_message;  // why it failed (or failed as expected)
  std::optional<std::string> skip_reason;      // set when skip() ended it: ignored at run time
  std::chrono::nanoseconds duration{};
};

struct RunEnd {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::chrono::nanoseconds duration{};
};

// Why an ignored check was not run or did not finish: the reason given to skip(), else
// the descriptor's ignore message.
[[nodiscard]] inline std::optional<std::string_view> ignore_reason(const CheckEnd& end) {
  if (end.skip_reason) {
    if (end.skip_reason->empty()) return std::nullopt;
    return *end.skip_reason;
  }
  return end.check->ignore_message;
}

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void run_started(const RunStart& start) = 0;
  virtual void check_started(const CheckDescriptor& check) = 0;
  // The check has run for longer than the warning time; it keeps running.
  virtual void check_long_running(const CheckDescriptor& check) = 0;
  virtual void check_finished(const CheckEnd& end) = 0;
  virtual void run_finished(const RunEnd& end) = 0;
  // --list: the selected checks in table order, instead of a run.
  virtual void listing(std::span<const CheckDescriptor* const> checks) = 0;
};

struct ReportStyle {
  bool colour = false;
  bool show_output = false;  // the "successes" block
};

}  // namespace quorl_test::detail
