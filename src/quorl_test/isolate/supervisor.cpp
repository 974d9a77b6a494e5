// The harness process of an isolated run. Which check ended a runner is never guessed:
// - a crash, exit() or quick_exit() in a check: the runner's own handlers name the check
//   and send its report (outcome crashed) before the runner dies; the checks that ran
//   beside it come as not finished and run again in the next runner;
// - a runner that ends without a word (_exit() in a check, SIGKILL from outside): with one
//   check that may have been running, and that the runner said had started, that check
//   did it; with more, each of them runs again alone in a runner of its own, so that the
//   one that ends its runner alone is the one responsible;
// - the time limit: the runner reports every check past it with its output so far and
//   stops; the harness process ends the runner, and the checks beside them run again.
// SIGINT and SIGTERM sent to the harness process alone are passed on to the runner, whose
// report names the interrupted checks; a signal from the terminal reaches both already, and
// one sent to the whole process group reaches the runner twice (it ignores the second).
#include "quorl_test/isolate/supervisor.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "quorl_test/isolate/interrupt_watch.hpp"
#include "quorl_test/isolate/runner.hpp"
#include "quorl_test/run/abnormal_end.hpp"

namespace quorl_test::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Runners in a row that end before any check has started, before the run gives up.
constexpr int fruitless_runners_allowed = 3;
// How often the harness process looks whether its runner has ended while the pipe is quiet
// (a process the check started may hold the pipe open), and how long a runner may take to
// end once it has been interrupted.
constexpr int poll_milliseconds = 200;
constexpr auto interrupt_grace = std::chrono::seconds(10);
// How long a runner whose pipe has closed, or that was told to end, may take to end, and
// how often the harness process looks meanwhile.
constexpr auto end_grace = std::chrono::seconds(2);
constexpr int reap_poll_milliseconds = 10;

// Reaps the current runner, waiting for it to end when `wait` is set, and forgets it for the
// interrupt handler in the same step: once reaped, its pid may be another process's. The
// wait itself leaves the runner unreaped (an interrupt meanwhile still reaches it); only
// the reaping of the process that has ended holds the interrupts back. 0 when it has not
// ended (without `wait`).
pid_t reap_current_runner(InterruptWatch& watch, pid_t pid, int& status, bool wait) {
  if (wait) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  sigset_t interrupts;
  sigset_t saved;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupts, &saved);
  pid_t got = 0;
  do {
    got = waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != 0) watch.pass_on_to(0);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return got;
}

// What one runner did.
struct Pass {
  std::vector<std::size_t> share;  // positions, in the order they start
  std::vector<bool> in_share;      // by position: whether the check is in the share
  std::size_t workers = 1;
  bool alone = false;                 // one check, run to find out whether it ends its runner
  std::set<std::size_t> running;      // said to have started, not yet finished
  std::vector<std::size_t> beside;    // reported not finished: they ran beside a crash
  std::vector<CheckEnd> beside_ends;  // and those reports, for a run that ends here
  bool ended = false;                 // its last event came
  RunnerEnd end;
  bool culprit_named = false;  // the runner reported a check as crashed
  bool stopped = false;        // ended by the harness process after a time limit
  bool pipe_lost = false;      // it lived on after its pipe closed, and was ended
  bool pipe_closed = false;    // it ended when it found that a check had closed its pipe
  bool progress = false;       // a check started or ended in it
  // First late failures its spawned threads sent as they failed, and the checks whose late
  // report came: a failure whose check_late never came is reported from these.
  struct LateFailure {
    LateEnd late;
    HintPlace hint = HintPlace::not_shown;
  };
  std::vector<LateFailure> late_failures;
  std::set<std::size_t> late_sent;
  std::optional<std::string> error;
  int wait_status = 0;
  bool status_known = false;
};

class Supervisor {
 public:
  Supervisor(std::span<const CheckDescriptor* const> checks, const RunSettings& settings,
             BacktraceMode backtrace, Reporter& reporter, OutputSink& report_out, OutputSink& messages,
             const Platform& platform, InterruptWatch& interrupts)
      : checks_(checks),
        settings_(settings),
        backtrace_(backtrace),
        reporter_(reporter),
        report_out_(report_out),
        messages_(messages),
        platform_(platform),
        interrupts_(interrupts),
        done_(checks.size(), false),
        reported_(checks.size(), Outcome::passed),
        started_(checks.size(), false),
        warned_(checks.size(), false),
        started_at_(checks.size()) {
    for (std::size_t i = 0; i < checks.size(); ++i) positions_.emplace(checks[i], i);
  }

  std::expected<RunEnd, std::string> run(EndingRunner& runner_to_reap) {
    int fruitless = 0;
    while (status_ && interrupts_.received() == 0) {
      Pass pass;
      while (!suspects_.empty() && done_[suspects_.front()]) suspects_.pop_front();
      if (!suspects_.empty()) {
        pass.share = {suspects_.front()};
        suspects_.pop_front();
        pass.alone = true;
      } else {
        for (std::size_t i = 0; i < checks_.size(); ++i) {
          // After --fail-fast stopped the run, only the checks that were running go on.
          if (!done_[i] && (!halted_ || started_[i])) pass.share.push_back(i);
        }
      }
      if (pass.share.empty()) break;
      pass.workers = pass.alone ? 1 : settings_.workers;
      run_pass(pass);
      keep_unsent_late_failures(pass);
      if (pass.error) {
        status_ = std::unexpected(std::move(*pass.error));
        break;
      }
      if (pass.ended && pass.end.interrupt_signal != 0) interrupts_.take(pass.end.interrupt_signal);
      if (interrupts_.received() != 0) {
        report_interrupted(pass);
        break;
      }
      const bool blamed = judge(pass);
      if (interrupts_.received() != 0) {
        // It came while this runner's end was judged (in a report write that waited, say).
        report_interrupted(pass);
        break;
      }
      if (pass.progress || blamed) {
        fruitless = 0;
      } else if (++fruitless >= fruitless_runners_allowed) {
        status_ = std::unexpected(
            "the runner processes of --isolate ended " + std::to_string(fruitless_runners_allowed) +
            " times in a row before a check started; the last one " + ending_text(pass));
        break;
      }
    }
    std::optional<std::string> unowned;
    if (status_ && interrupts_.received() == 0) unowned = unowned_end_left();
    runner_to_reap = std::exchange(ending_, EndingRunner{});
    if (interrupts_.received() != 0) totals_.cut_short = true;
    if (!status_) return std::unexpected(std::move(status_.error()));
    if (!totals_.cut_short) {
      for (std::size_t i = 0; i < checks_.size() && halted_; ++i) {
        if (done_[i]) continue;
        const CheckDescriptor& check = *checks_[i];
        CheckEnd end;
        end.check = &check;
        end.outcome = check.ignored && !settings_.run_ignored ? Outcome::ignored : Outcome::not_run;
        finish(i, end);
      }
      report_late();
    }
    if (!status_) return std::unexpected(std::move(status_.error()));
    if (unowned) {
      // The report is still completed, every check in it, and the run fails.
      messages_.write("error: " + *unowned + "\n");
      totals_.cut_short = true;
    }
    return totals_;
  }

 private:
  template <class Event>
  void report(Event&& event) {
    report_event(status_, report_out_, std::forward<Event>(event));
  }

  void finish(std::size_t position, const CheckEnd& end) {
    done_[position] = true;
    reported_[position] = end.outcome;
    count(end.outcome);
    report([&] { reporter_.check_finished(end); });
  }

  void count(Outcome outcome) {
    count_outcome(totals_, outcome);
    // --fail-fast: no check starts after one that failed (interrupted and unfinished checks
    // come only when the run is ending anyway).
    if (settings_.fail_fast && (outcome == Outcome::failed || outcome == Outcome::crashed)) halted_ = true;
  }

  void run_pass(Pass& pass) {
    RunnerShare share;
    pass.in_share.assign(checks_.size(), false);
    for (const std::size_t position : pass.share) {
      share.checks.push_back(checks_[position]);
      pass.in_share[position] = true;
    }
    share.settings = settings_;
    share.settings.workers = pass.workers;
    share.announce_starts = pass.alone;
    share.backtrace = backtrace_;
    share.hint_shown = hint_shown_;
    share.pipe_closed = notes_.pipe_closed();
    if (share.pipe_closed != nullptr) share.pipe_closed->store(false);
    // What the last runner flushes as it ends goes out before the next one writes.
    finish_ending_runner(ending_);
    // The runner starts with a copy of this process: nothing may wait in its buffers.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const std::expected<Runner, std::string> runner = start_runner(share, positions_, platform_);
    if (!runner) {
      pass.error = runner.error();
      return;
    }
    interrupts_.pass_on_to(runner->pid);
    read_events(pass, *runner);
    interrupts_.pass_on_to(0);
    if (ending_.pid != runner->pid) close(runner->events);
    if (runner->acknowledgements >= 0) close(runner->acknowledgements);
    pass.pipe_closed = share.pipe_closed != nullptr && share.pipe_closed->load();
  }

  // Reads the runner's events until its pipe closes, or until it has ended and the pipe
  // stays quiet (a process that a check started may keep the pipe open).
  void read_events(Pass& pass, const Runner& runner) {
    EventReader reader;
    // Not cleared first: a page of it costs a fault only once a read reaches it, and a fault
    // is dear right after the fork, when both processes share their pages.
    constexpr std::size_t chunk_size = std::size_t{64} << 10;
    const auto chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
    std::optional<Clock::time_point> kill_at;
    bool reaped = false;
    bool ignore = false;  // after the runner was told to end, its events no longer count
    // Once reaped, the runner's pid may be another process's.
    const auto end_runner = [&] {
      if (!reaped) kill(runner.pid, SIGKILL);
    };
    for (;;) {
      if (interrupts_.received() != 0 && !kill_at) kill_at = Clock::now() + interrupt_grace;
      pollfd watched{runner.events, POLLIN, 0};
      const int ready = poll(&watched, 1, poll_milliseconds);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) {
        if (kill_at && Clock::now() >= *kill_at) end_runner();
        if (reaped) break;
        reaped = try_reap(pass, runner.pid);
        continue;  // read what it wrote before it ended, then stop at the next quiet look
      }
      const ssize_t got = read(runner.events, chunk.get(), chunk_size);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (got == 0) {
        if (reaped) return;
        // A runner that has said its last word, or was told to end, is on its way out. One
        // that has not may live on with its pipe closed by a check: it can tell nothing
        // more, and is ended.
        if (pass.ended || ignore) {
          reap(pass, runner.pid);
        } else {
          pass.pipe_lost = !reap_soon(pass, runner.pid, kill_at);
        }
        return;
      }
      if (ignore) continue;
      reader.add(std::string_view(chunk.get(), static_cast<std::size_t>(got)));
      // The report lines of what was read go out in one write. Not with capture off: then
      // the checks write to the same output meanwhile, and each line must go out in turn.
      if (settings_.capture) report_out_.gather();
      for (;;) {
        auto event = reader.next(checks_);
        if (!event) {
          pass.error = event.error();
          end_runner();
          ignore = true;
          break;
        }
        std::optional<Event>& ready = *event;
        if (!ready.has_value()) break;
        take(pass, ready.value());
        // The start's line went out with its report (capture off gathers nothing): the check
        // may start now. Every start is answered, whatever its report, so that no runner
        // waits for an answer that never comes while this process reads on.
        if (ready->kind == EventKind::check_started) acknowledge_start(runner);
        if (!status_ || pass.stopped) {
          end_runner();
          ignore = true;
          break;
        }
      }
      report_out_.send();
      report([] {});  // a failure to send counts as the report's failure
      if (!status_ && !ignore) {
        end_runner();
        ignore = true;
      }
      if (pass.ended && !pass.end.cut_short && !pass.error && !ignore) {
        // The runner has said all it will: it is on its way to _exit(0), flushing its other
        // streams. The report goes on while it ends, and it is reaped once the report is
        // complete, or before the next runner starts.
        ending_ = EndingRunner{runner.pid, runner.events, reader.has_partial()};
        return;
      }
    }
    if (!reaped) reap_soon(pass, runner.pid, kill_at);
  }

  // Reaps a runner that is ending or has been told to end. One that is still there after a
  // while, or past its grace after an interrupt, is ended. False when it had to be ended.
  bool reap_soon(Pass& pass, pid_t pid, const std::optional<Clock::time_point>& kill_at) {
    Clock::time_point give_up = Clock::now() + end_grace;
    if (kill_at) give_up = std::min(give_up, *kill_at);
    while (!try_reap(pass, pid)) {
      if (Clock::now() >= give_up) {
        kill(pid, SIGKILL);
        reap(pass, pid);
        return false;
      }
      poll(nullptr, 0, reap_poll_milliseconds);
    }
    return true;
  }

  bool try_reap(Pass& pass, pid_t pid) {
    int status = 0;
    const pid_t got = reap_current_runner(interrupts_, pid, status, false);
    if (got == 0) return false;
    pass.status_known = got == pid;
    pass.wait_status = status;
    return true;
  }

  void reap(Pass& pass, pid_t pid) {
    int status = 0;
    const pid_t got = reap_current_runner(interrupts_, pid, status, true);
    pass.status_known = got == pid;
    pass.wait_status = status;
  }

  void take(Pass& pass, Event& event) {
    const std::size_t position = event.position;
    const bool ours = event.kind == EventKind::run_finished || event.kind == EventKind::error ||
                      (position < pass.in_share.size() && pass.in_share[position]);
    if (!ours) {
      pass.error = "a runner process sent an event of a check it does not run";
      return;
    }
    const CheckDescriptor& check = *checks_[position];
    const auto of_this_check = [&](const Pass::LateFailure& late) { return late.late.check == &check; };
    switch (event.kind) {
      case EventKind::check_started:
        pass.running.insert(position);
        pass.progress = true;
        // A check that runs again is timed from its start in this runner, the run that
        // decides its outcome; its start line comes once.
        started_at_[position] = Clock::now();
        if (!started_[position]) {
          started_[position] = true;
          report([&] { reporter_.check_started(check); });
        }
        break;
      case EventKind::check_long_running:
        if (!warned_[position]) {
          warned_[position] = true;
          report([&] { reporter_.check_long_running(check); });
        }
        break;
      case EventKind::check_finished:
        pass.running.erase(position);
        if (done_[position]) {
          // A thread the check spawned crashed or ended the runner after the check had been
          // reported: it fails the check after all, as a late failure.
          if (event.end.outcome == Outcome::crashed) {
            pass.culprit_named = true;
            if (event.hint != HintPlace::not_shown) hint_shown_ = true;
            // A failure of one of its threads that came before goes first, as it came.
            const auto earlier = std::ranges::find_if(pass.late_failures, of_this_check);
            if (earlier != pass.late_failures.end()) {
              keep_late_failure(std::move(*earlier));
              pass.late_failures.erase(earlier);
            }
            late_.push_back(crash_after_report(check, position, event.end));
          }
          break;
        }
        if (event.end.outcome == Outcome::not_finished) {
          // Dropped (the check runs again): only a hint shown outside any report counts.
          if (event.hint == HintPlace::outside_any_report) hint_shown_ = true;
          pass.beside.push_back(position);
          pass.beside_ends.push_back(std::move(event.end));
          break;
        }
        pass.progress = true;
        if (event.hint != HintPlace::not_shown) hint_shown_ = true;
        if (event.end.outcome == Outcome::crashed) pass.culprit_named = true;
        finish(position, event.end);
        break;
      case EventKind::check_late:
        pass.late_sent.insert(position);
        std::erase_if(pass.late_failures, of_this_check);
        if (event.hint != HintPlace::not_shown) hint_shown_ = true;
        late_.push_back(std::move(event.late));
        break;
      case EventKind::check_failed_late:
        // Written by the failing thread, so it may come after the check_late that carries it.
        if (!pass.late_sent.contains(position) && std::ranges::none_of(pass.late_failures, of_this_check)) {
          pass.late_failures.push_back({std::move(event.late), event.hint});
        }
        break;
      case EventKind::run_finished:
        pass.ended = true;
        pass.end = event.runner_end;
        pass.stopped = pass.end.at_time_limit;
        break;
      case EventKind::error:
        pass.error = std::move(event.message);
        break;
    }
  }

  // What a runner that ended early leaves to do. True when a check was found responsible.
  bool judge(Pass& pass) {
    if (pass.stopped) return true;  // the time limit: the rest run in the next runner
    if (pass.ended && !pass.end.cut_short) return false;
    if (pass.ended) {
      // A crash or an exit that the runner reported. When it named no check (a thread that
      // works for none), those that ran beside it run again one by one: the one the thread
      // belongs to ends its runner again, alone, and is named then.
      if (!pass.culprit_named) {
        suspects_.insert(suspects_.begin(), pass.beside.begin(), pass.beside.end());
        if (pass.end.unowned_end) {
          unowned_ends_.push_back(
              {"a thread that works for no check ended the runner process of --isolate: " +
                   *pass.end.unowned_end,
               pass.beside});
        }
      }
      return pass.culprit_named;
    }
    // No word from the runner. The checks that may have been running are the first
    // `workers` of those not finished: they start in this order.
    std::vector<std::size_t> candidates;
    for (const std::size_t position : pass.share) {
      if (!done_[position] && candidates.size() < pass.workers) candidates.push_back(position);
    }
    if (candidates.empty()) return false;
    // Only a runner of one check is sure to have told which check was running, once its
    // start has come; elsewhere the last starts and finishes may still have been gathered
    // in the runner, so the candidates run again, each alone.
    if (pass.share.size() == 1 && pass.running.contains(candidates.front())) {
      blame(candidates.front(), pass);
      return true;
    }
    if (pass.alone) {
      // It ended before its check started: try that check again.
      suspects_.push_front(candidates.front());
      return false;
    }
    suspects_.insert(suspects_.begin(), candidates.begin(), candidates.end());
    // If none of them ends its runner alone, the end may not be theirs: a thread that an
    // earlier check left running, or a signal from outside. It must not pass unseen. The
    // runner may have started further checks whose starts it had still gathered, so the
    // end counts as owned if any check unfinished then ends a runner later, alone or not.
    std::vector<std::size_t> unfinished;
    for (const std::size_t position : pass.share) {
      if (!done_[position]) unfinished.push_back(position);
    }
    unowned_ends_.push_back({"a runner process of --isolate " + ending_text(pass) +
                                 ", and none of the checks that may have been running in it ended its "
                                 "runner when it ran alone",
                             std::move(unfinished)});
    return false;
  }

  // How the runner ended, as a failure message.
  static std::string ending_message(const Pass& pass) {
    AbnormalEnd end;
    if (pass.pipe_lost || pass.pipe_closed)
      return "the check closed the pipe that its runner process reports through";
    if (!pass.status_known) return "the check ended the process it ran in";
    if (WIFSIGNALED(pass.wait_status)) {
      end.kind = AbnormalKind::crash;
      end.signal = WTERMSIG(pass.wait_status);
    } else {
      end.kind = AbnormalKind::exit;
      end.status = WEXITSTATUS(pass.wait_status);
    }
    return abnormal_end_message(end);
  }

  static std::string ending_text(const Pass& pass) {
    if (pass.pipe_lost) return "lived on after its pipe to the harness process had closed";
    if (pass.pipe_closed) return "ended after a check had closed its pipe to the harness process";
    if (!pass.status_known) return "ended in a way that cannot be told";
    if (WIFSIGNALED(pass.wait_status)) return "ended by " + signal_text(WTERMSIG(pass.wait_status));
    return "ended with exit status " + std::to_string(WEXITSTATUS(pass.wait_status));
  }

  // The check that ended its runner without a word: what it wrote is gone with the runner.
  void blame(std::size_t position, const Pass& pass) {
    const CheckDescriptor& check = *checks_[position];
    CheckEnd end;
    end.check = &check;
    end.outcome = Outcome::crashed;
    end.failure_message = ending_message(pass);
    end.duration = Clock::now() - started_at_[position];
    const std::string text = "\nthe check " + std::string(check.name) +
                             " ended the runner process it ran in:\n" + *end.failure_message +
                             "\nwhat it had written is lost with that process\n";
    if (settings_.capture) {
      end.captured = text;
    } else {
      messages_.write(text);
    }
    finish(position, end);
  }

  // A runner ended for no check that was named (a thread that works for none crashed, or it
  // ended without a word), and none of the checks that were running then ended its runner
  // when it ran alone: the failure belongs to no check, and the run fails with it. The
  // error of the first such end.
  std::optional<std::string> unowned_end_left() const {
    for (const UnownedEnd& end : unowned_ends_) {
      const bool owned = std::ranges::any_of(
          end.running, [&](std::size_t position) { return reported_[position] == Outcome::crashed; });
      if (!owned) return end.error;
    }
    return std::nullopt;
  }

  // The checks of the pass that an interrupt left unreported: those that a crash beside them
  // ended, as the runner reported them (the interrupt leaves no runner to run them again
  // in), and those still running, as interrupted.
  void report_interrupted(const Pass& pass) {
    for (std::size_t i = 0; i < pass.beside.size(); ++i) {
      if (!done_[pass.beside[i]]) finish(pass.beside[i], pass.beside_ends[i]);
    }
    const std::string message = "the check was interrupted by " + signal_text(interrupts_.received());
    const auto interrupt = [&](std::size_t position) {
      CheckEnd end;
      end.check = checks_[position];
      end.outcome = Outcome::interrupted;
      end.failure_message = message;
      end.duration = Clock::now() - started_at_[position];
      finish(position, end);
    };
    for (const std::size_t position : pass.share) {
      if (!done_[position] && pass.running.contains(position)) interrupt(position);
    }
    // Those that an earlier runner started and whose run its end cut short: they wait to
    // run again, and the interrupt leaves them unfinished too.
    for (std::size_t position = 0; position < checks_.size(); ++position) {
      if (!done_[position] && started_[position]) interrupt(position);
    }
  }

  // What threads started with spawn(), or checks' own threads on their way out, did after
  // their checks had been reported, from every runner, after the last check: a late failure
  // fails the check after all. The runner wrote its texts, since it knows which thread it was.
  LateEnd crash_after_report(const CheckDescriptor& check, std::size_t position,
                             const CheckEnd& crash) const {
    LateEnd late;
    late.check = &check;
    late.reported = reported_[position];
    late.failure_message = crash.failure_message.value_or("the check crashed");
    late.failure_kind = crash.failure_kind;
    late.captured = crash.captured;
    return late;
  }

  // The late failures of a runner that ended (after _exit() in a later check, say) before it
  // could send its checks' late reports. A failure of a check that was not reported belongs
  // to a run of it that no longer counts: it runs again.
  void keep_unsent_late_failures(Pass& pass) {
    for (Pass::LateFailure& late : pass.late_failures) {
      if (done_[positions_.at(late.late.check)]) keep_late_failure(std::move(late));
    }
    pass.late_failures.clear();
  }

  // A late failure that its runner sent as it came, as a late report of its check.
  void keep_late_failure(Pass::LateFailure&& failure) {
    LateEnd& late = failure.late;
    const std::string_view name = late.check->name;
    if (failure.hint != HintPlace::not_shown) hint_shown_ = true;
    late.reported = reported_[positions_.at(late.check)];
    late.failure_message = late_failure_message(name, LateThread::spawned, late.failure_message.value_or(""));
    std::string captured(late.captured.view());
    captured.append(late_failure_note(name, LateThread::spawned));
    late.captured = std::move(captured);
    late_.push_back(std::move(late));
  }

  // A check with more than one late failure (a spawned thread's, then a crash on its own
  // thread on its way out) counts as failed once.
  void report_late() {
    for (const LateEnd& late : late_) {
      Outcome& reported = reported_[positions_.at(late.check)];
      if (late.failure_message && !counts_as_failed(reported)) {
        if (reported == Outcome::passed) --totals_.passed;
        if (reported == Outcome::ignored) --totals_.ignored;
        ++totals_.failed;
        reported = Outcome::failed;
      }
      report([&] { reporter_.check_late(late); });
    }
  }

  std::span<const CheckDescriptor* const> checks_;
  const RunSettings& settings_;
  BacktraceMode backtrace_;
  Reporter& reporter_;
  OutputSink& report_out_;
  OutputSink& messages_;
  const Platform& platform_;
  InterruptWatch& interrupts_;
  PositionOf positions_;
  std::vector<bool> done_;
  std::vector<Outcome> reported_;  // of the done checks: the outcome they were reported with
  std::vector<bool> started_;      // its start has been reported
  std::vector<bool> warned_;       // its long-running line has been reported
  std::vector<Clock::time_point> started_at_;
  std::deque<std::size_t> suspects_;  // to run alone, one by one, before the others
  // Ends of runners that no check was named for, and the checks running then.
  struct UnownedEnd {
    std::string error;  // the run's error if none of them is found to have ended its runner
    std::vector<std::size_t> running;
  };
  std::vector<UnownedEnd> unowned_ends_;
  std::vector<LateEnd> late_;
  RunnerNotes notes_;
  bool halted_ = false;  // --fail-fast: a check has failed
  // A report this process made showed the stack-trace hint, or it went straight to an
  // output stream. The reports of checks that run again do not count: the hint they
  // carried is not shown.
  bool hint_shown_ = false;
  RunEnd totals_;
  std::expected<void, std::string> status_;
  EndingRunner ending_;  // the last runner that ended its run cleanly, not yet waited for
};

}  // namespace

std::expected<RunEnd, std::string> run_isolated(std::span<const CheckDescriptor* const> checks,
                                                const RunSettings& settings, BacktraceMode backtrace,
                                                Reporter& reporter, OutputSink& report_out,
                                                OutputSink& messages, const Platform& platform,
                                                InterruptWatch& interrupts, EndingRunner& runner_to_reap) {
  Supervisor supervisor(checks, settings, backtrace, reporter, report_out, messages, platform, interrupts);
  return supervisor.run(runner_to_reap);
}

}  // namespace quorl_test::detail
