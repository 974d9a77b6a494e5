// The events of a run as bytes on a pipe, from a runner process of --isolate to the
// harness process, which alone writes the report. EventWriter is the runner's reporter: it
// gathers the events and writes them when the scheduler is about to wait, when much has
// gathered, and at once when the runner is about to end. EventReader takes them apart in
// the harness process. A check travels as its position in the run's selection. Each write
// wakes the harness process, which then competes with the checks for the CPUs; with many
// short checks the scheduler is about to wait thousands of times a second, so a write then
// comes at most every 10 ms, and the report in the harness process is never more than that
// behind.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorl_test/report/reporter.hpp"
#include "quorl_test/run/context.hpp"
#include "quorl_test/run/failure.hpp"

namespace quorl_test::detail {

// How a runner's run ended, as its last event says.
struct RunnerEnd {
  bool cut_short = false;      // a crash, an exit or an interrupt ended it early
  bool at_time_limit = false;  // it stopped after checks passed their time limit, to be ended
  int interrupt_signal = 0;    // SIGINT or SIGTERM when that was the end
  // A thread that works for no running check crashed or ended the runner: how. It may be
  // one that a running check started without spawn().
  std::optional<std::string> unowned_end;
};

enum class EventKind : std::uint8_t {
  check_started = 1,
  check_long_running,
  check_finished,
  check_late,
  // A spawned thread's first late failure, sent by that thread as it fails: for the harness
  // process to report if the runner ends before its check_late of that check comes.
  check_failed_late,
  run_finished,
  error,  // the runner could not go on: the message, without "error: "
};

struct Event {
  EventKind kind = EventKind::error;
  std::size_t position = 0;  // of the check in the selection
  CheckEnd end;              // check_finished; `check` is filled in by the reader
  // check_finished, check_late, check_failed_late: where the stack-trace hint has gone
  HintPlace hint = HintPlace::not_shown;
  LateEnd late;          // check_late; check_failed_late: its bare message
  RunnerEnd runner_end;  // run_finished
  std::string message;   // error
};

// The positions of the selection's checks.
using PositionOf = std::unordered_map<const CheckDescriptor*, std::size_t>;

class EventWriter final : public Reporter, public LateFailureListener {
 public:
  // `announce_starts`: a check's start is written at once, before its thread exists, not
  // gathered: for a runner that runs one check to find out whether that check ends it, and
  // for checks that write past the capture, whose start line must come first.
  // `uncaptured`: checks write straight to the runner's standard streams, so what they have
  // buffered goes out before each finished check's event, to keep the report's order.
  // `pipe_closed`, when not null, is set before the runner ends because a check closed the
  // pipe's descriptor: memory shared with the harness process, which the pipe cannot tell.
  // `acknowledgements` (-1 for none): where the harness process sends a byte for each start
  // once it has written that start's line out; an announced start waits for it, so that the
  // check's thread, and what it writes, come after the line.
  EventWriter(int fd, const PositionOf& positions, bool announce_starts, bool uncaptured,
              std::atomic<bool>* pipe_closed = nullptr, int acknowledgements = -1) noexcept
      : fd_(fd),
        runner_pid_(getpid()),
        positions_(positions),
        announce_starts_(announce_starts),
        uncaptured_(uncaptured),
        pipe_closed_(pipe_closed),
        acknowledgements_(acknowledgements) {}

  void run_started(const RunStart&) override {}  // the harness process reports the start
  void check_started(const CheckDescriptor& check) override;
  void check_long_running(const CheckDescriptor& check) override;
  void check_finished(const CheckEnd& end) override;
  void check_late(const LateEnd& late) override;
  void run_finished(const RunEnd& end) override;
  // On the thread that failed: written at once, after what the scheduler has gathered.
  void failed_late(const CheckDescriptor& check, const CheckFailure& failure,
                   std::string_view written) override;
  void listing(std::span<const CheckDescriptor* const>) override {}
  // Writes what has gathered, unless the last write was less than 10 ms ago: then the
  // scheduler is to come back when it is 10 ms old.
  std::optional<std::chrono::steady_clock::time_point> before_wait() override;
  // Writes what has gathered, the checks reported at their time limit among it, with the
  // runner's last event, and the runner's main thread stops there: the harness process
  // ends the runner.
  [[noreturn]] void stopped_at_time_limit() override;

  // The last event of a runner whose run ended, and of one that could not go on.
  // `clean_end`: no crash, exit or interrupt ended it, and it ends with _exit(0): then
  // every other stream is flushed after the event, and one byte follows (see EndingRunner).
  void runner_ended(const RunnerEnd& end, bool clean_end);
  // Whether a check was sent as crashed: the runner's handler named a running check.
  [[nodiscard]] bool sent_crash() const noexcept { return sent_crash_; }
  void error(std::string_view message);
  void flush();

 private:
  // Waits until every announced start is acknowledged, the harness process stops answering,
  // or an abnormal end of this runner is recorded.
  void await_acknowledgements();
  [[nodiscard]] std::size_t position(const CheckDescriptor* check) const;
  // Called with writing_ held. It guards what the scheduler's thread and a failing spawned
  // thread share: the gathered events, the time of the last write, ended_, and the writes
  // to the pipe, so that every frame goes out whole and after those gathered before it.
  void flush_held();
  void begin(EventKind kind, std::size_t payload);
  // The captured bytes, last in their event: a large text goes to the pipe as it is.
  void put_captured(std::string_view captured);
  void put_end(const RunnerEnd& end);
  void write_out(std::string_view bytes);
  bool sent_crash_ = false;

  int fd_;
  pid_t runner_pid_;
  const PositionOf& positions_;
  bool announce_starts_;
  bool uncaptured_;
  std::atomic<bool>* pipe_closed_;
  int acknowledgements_;
  // Starts announced and acknowledged: a byte that comes after its wait gave up still counts.
  std::uint64_t announced_ = 0;
  std::uint64_t acknowledged_ = 0;
  std::mutex writing_;
  std::string buffer_;
  std::chrono::steady_clock::time_point last_write_{};
  bool ended_ = false;  // the runner's last event has gone
};

class EventReader {
 public:
  void add(std::string_view bytes) { pending_.append(bytes); }
  // The next complete event, nothing until one is complete, or an error for bytes that are
  // no event of `checks`.
  [[nodiscard]] std::expected<std::optional<Event>, std::string> next(
      std::span<const CheckDescriptor* const> checks);
  // Whether bytes of an incomplete event are left.
  [[nodiscard]] bool has_partial() const noexcept { return read_ < pending_.size(); }

 private:
  std::string pending_;
  std::size_t read_ = 0;
};

}  // namespace quorl_test::detail
