// A runner process of --isolate: forked from the harness process, which has no thread
// but its own, it runs its share of the checks as a run without --isolate does, with an
// EventWriter on a pipe as its reporter, and never returns: it ends with _exit, or by
// the signal of a crash, so that nothing of the harness process's state (the report, the
// report files, the buffers of its streams, static objects) is written or destroyed twice.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <string>
#include <vector>

#include <quorl_test/harness.hpp>

#include "quorl_test/isolate/event_stream.hpp"
#include "quorl_test/run/failure.hpp"
#include "quorl_test/run/scheduler.hpp"

namespace quorl_test::detail {

struct RunnerShare {
  std::vector<const CheckDescriptor*> checks;  // in the order they start
  bool announce_starts = false;                // see EventWriter
  RunSettings settings;
  BacktraceMode backtrace = BacktraceMode::off;
  bool hint_shown = false;                   // an earlier runner showed the stack-trace hint
  std::atomic<bool>* pipe_closed = nullptr;  // see RunnerNotes
};

// Memory that the harness process shares with every runner it forks, for what a runner
// cannot say on its pipe: that a check closed the pipe's descriptor under it, so that the
// runner's end is not taken for the check's own exit.
class RunnerNotes {
 public:
  RunnerNotes() noexcept;
  ~RunnerNotes();
  RunnerNotes(const RunnerNotes&) = delete;
  RunnerNotes& operator=(const RunnerNotes&) = delete;

  // Null when the memory could not be had: then the note is never taken.
  [[nodiscard]] std::atomic<bool>* pipe_closed() const noexcept { return pipe_closed_; }

 private:
  std::atomic<bool>* pipe_closed_ = nullptr;
};

// While it lives, a runner that ends stays a zombie until the harness process waits for
// it, also in a program started with SIGCHLD ignored or with a handler of its own for it
// (one that reaps every child): its wait status tells how it ended,
// and its pid cannot be another process's while the harness process may still signal it.
// Each runner gets the program's own disposition back, for the children of its checks.
// Its end gives the program's own children what they missed meanwhile, so it goes only
// once every runner has been reaped.
class RunnersWaitedFor {
 public:
  RunnersWaitedFor() noexcept;
  ~RunnersWaitedFor();
  RunnersWaitedFor(const RunnersWaitedFor&) = delete;
  RunnersWaitedFor& operator=(const RunnersWaitedFor&) = delete;
};

struct Runner {
  pid_t pid = -1;
  int events = -1;  // the reading end of its pipe
  // With capture off: the harness process's end of the socket on which it acknowledges each
  // start once that start's line is out (see acknowledge_start); -1 with capture on.
  int acknowledgements = -1;
};

// Forks the runner; the error is a message without "error: ". The caller flushes its
// streams first, and closes the runner's descriptors after its run.
[[nodiscard]] std::expected<Runner, std::string> start_runner(const RunnerShare& share,
                                                              const PositionOf& positions,
                                                              const Platform& platform);

// A runner that ended its run cleanly and is on its way to _exit(0): after its last event
// it flushes the process's other streams and sends one byte more on its pipe, `events`.
struct EndingRunner {
  pid_t pid = 0;  // 0: none
  int events = -1;
  bool flushed = false;  // the byte came with the last event
};

// Waits a short while for an ending runner's byte (or its pipe's end), ends a runner stuck
// in that flush (a stream's lock held for good by a thread blocked in a read), closes the
// pipe, then reaps the runner: past its flush nothing can hold up its end. `runner` is
// none afterwards.
void finish_ending_runner(EndingRunner& runner) noexcept;

// Tells a runner with capture off that the line of the start it announced last has been
// written out: its check may now start, and write. Never waits, and a runner that has gone
// is no failure (nor a SIGPIPE).
void acknowledge_start(const Runner& runner) noexcept;

}  // namespace quorl_test::detail
