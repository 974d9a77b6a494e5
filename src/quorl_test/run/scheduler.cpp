// Scheduling of check threads and delivery of their results to the main thread.
#include "quorl_test/run/scheduler.hpp"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "quorl_test/run/abnormal_end.hpp"
#include "quorl_test/run/check_run.hpp"
#include "quorl_test/run/context.hpp"
#include "quorl_test/run/failure.hpp"
#include "quorl_test/run/stack_pool.hpp"
#include "quorl_test/run/thread_name.hpp"

namespace quorl_test::detail {
namespace {

// Slots of finished checks travel from the check threads to the main thread here; the
// storage is reserved up front so that a check thread never allocates. The main thread
// sleeps on the wake semaphore, which an abnormal end posts too.
class ResultQueue {
 public:
  explicit ResultQueue(std::size_t capacity) { slots_.reserve(capacity); }

  void push(std::size_t slot) {
    {
      const std::lock_guard lock(mutex_);
      slots_.push_back(slot);
    }
    wake_harness();
  }

  struct Popped {
    std::optional<std::size_t> slot;  // nothing when the deadline passed or the run ended abnormally
    bool abnormal = false;
  };

  Popped pop(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      if (!wait_for_wake(deadline)) return {};
      if (abnormal_end()) return {std::nullopt, true};
      const std::lock_guard lock(mutex_);
      if (next_ < slots_.size()) return {slots_[next_++], false};
      // A wake left over from an earlier run: wait again.
    }
  }

  // The slots pushed and not yet popped, after an abnormal end; nothing when the lock is
  // not to be had (its holder may be the parked thread).
  std::vector<std::size_t> take_remaining() {
    const std::unique_lock lock = patient_lock(mutex_);
    if (!lock.owns_lock()) return {};
    std::vector<std::size_t> remaining(slots_.begin() + static_cast<std::ptrdiff_t>(next_), slots_.end());
    next_ = slots_.size();
    return remaining;
  }

  // The next slot if one is there, without waiting.
  std::optional<std::size_t> try_pop() {
    const std::lock_guard lock(mutex_);
    if (next_ == slots_.size()) return std::nullopt;
    return slots_[next_++];
  }

 private:
  std::mutex mutex_;
  std::vector<std::size_t> slots_;
  std::size_t next_ = 0;
};

struct Job {
  const CheckDescriptor* check = nullptr;
  bool capture = true;
  std::uint64_t thread_number = 0;
  std::size_t slot = 0;
  ResultQueue* queue = nullptr;
  pthread_t thread{};
  ThreadStack* stack = nullptr;  // the pool's stack the thread runs on
  bool on_own_thread = false;
  bool warned = false;
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<CheckContext> context;  // made and released on the harness's thread
  CheckEnd end;
};

void* check_thread_main(void* argument) {
  const AlternateSignalStack signal_stack;  // at the top of this thread's own stack
  Job& job = *static_cast<Job*>(argument);
  set_os_thread_name(job.check->name);
  job.end = run_check_here(*job.check, job.context, job.thread_number);
  job.queue->push(job.slot);
  return nullptr;
}

// Runs a check on the harness's own thread, named after the check meanwhile.
void run_on_this_thread(Job& job) {
  const std::string saved_name = current_os_thread_name();
  set_os_thread_name(job.check->name);
  job.end = run_check_here(*job.check, job.context, current_thread_number());
  job.queue->push(job.slot);
  set_os_thread_name(saved_name);
}

class Scheduler {
 public:
  Scheduler(std::span<const CheckDescriptor* const> checks, const RunSettings& settings, Reporter& reporter,
            const OutputSink& report_out, const Platform& platform)
      : checks_(checks),
        settings_(settings),
        reporter_(reporter),
        report_out_(report_out),
        platform_(platform),
        shared_(std::make_unique<Shared>(checks.size())),
        jobs_(shared_->jobs),
        queue_(shared_->queue),
        stacks_(settings.stack_size) {}

  std::expected<RunEnd, std::string> run() {
    std::size_t slot = 0;
    for (; slot < checks_.size() && !stopped() && !halted_; ++slot) {
      const CheckDescriptor& check = *checks_[slot];
      // Wait for a free worker first, so that with one worker lines stay in table order.
      while (running_ >= settings_.workers && !stopped() && !halted_) receive();
      // A failure that has already arrived stops the run before the next start.
      if (settings_.fail_fast) receive_ready();
      if (stopped() || halted_) break;
      if (check.ignored && !settings_.run_ignored) {
        report_unstarted(check, Outcome::ignored);
        continue;
      }
      start(slot);
    }
    while (running_ > 0 && !abnormal_) receive();
    if (abnormal_ || abnormal_end()) {
      report_abnormal_end();
      // Threads of the run may still be running and use the jobs and the queue: both stay.
      left_behind_ = shared_.release();
      if (!status_) return std::unexpected(std::move(status_.error()));
      return totals_;
    }
    for (const FinishingThread& finishing : unjoined_) join(finishing);
    unjoined_.clear();
    // After --fail-fast stopped the run: checks marked ignored stay ignored (they would
    // not have run anyway); every other check is not run.
    for (; slot < checks_.size() && halted_ && !stopped(); ++slot) {
      const CheckDescriptor& check = *checks_[slot];
      report_unstarted(check, check.ignored && !settings_.run_ignored ? Outcome::ignored : Outcome::not_run);
    }
    if (!status_) return std::unexpected(std::move(status_.error()));
    return totals_;
  }

 private:
  // A thread whose check has ended, and the stack it gives back once it has been joined.
  struct FinishingThread {
    pthread_t thread;
    ThreadStack* stack;
  };

  // An error, or an abnormal end (seen, or recorded and about to wake the wait).
  bool stopped() const { return !status_ || abnormal_ || abnormal_end_recorded(); }

  template <class Event>
  void report(Event&& event) {
    if (!status_) return;
    event();
    if (const auto& written = report_out_.status(); !written) {
      status_ = std::unexpected(report_write_error(written.error()));
    }
  }

  // Reports a check that does not start: ignored, or not run because of --fail-fast.
  void report_unstarted(const CheckDescriptor& check, Outcome outcome) {
    CheckEnd end;
    end.check = &check;
    end.outcome = outcome;
    if (outcome == Outcome::ignored) ++totals_.ignored;
    if (outcome == Outcome::not_run) ++totals_.not_run;
    report([&] { reporter_.check_finished(end); });
  }

  void start(std::size_t slot) {
    Job& job = jobs_[slot];
    job.check = checks_[slot];
    job.capture = settings_.capture;
    job.slot = slot;
    job.queue = &queue_;
    report([&] { reporter_.check_started(*job.check); });
    if (!status_) return;  // once reported started, it starts even if an abnormal end came meanwhile
    job.started = std::chrono::steady_clock::now();
    job.thread_number = allocate_thread_number();
    job.context = make_check_context(*job.check, job.capture);
    job.stack = stacks_.acquire();
    // Without memory for a stack the C library would refuse the thread for now too.
    const int error = job.stack != nullptr ? platform_.create_thread(&job.thread, &job.stack->attributes,
                                                                     &check_thread_main, &job)
                                           : EAGAIN;
    if (error != 0 && job.stack != nullptr) stacks_.release(job.stack);
    if (error == 0) {
      job.on_own_thread = true;
      active_.push_back(slot);
    } else if (error == EAGAIN) {
      // The system refuses a further thread for now: run the check here instead.
      run_on_this_thread(job);
    } else {
      status_ = std::unexpected(std::string("failed to spawn thread to run test: ") + std::strerror(error));
      return;
    }
    ++running_;
  }

  // Deadline of the next long-running warning, if one is due at all.
  std::optional<std::chrono::steady_clock::time_point> next_warning() const {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (settings_.workers <= 1) return deadline;
    for (const std::size_t slot : active_) {
      const Job& job = jobs_[slot];
      if (job.warned) continue;
      const auto due = job.started + platform_.long_running_after;
      if (!deadline || due < *deadline) deadline = due;
    }
    return deadline;
  }

  void warn_overdue() {
    const auto now = std::chrono::steady_clock::now();
    for (const std::size_t slot : active_) {
      Job& job = jobs_[slot];
      if (job.warned || job.started + platform_.long_running_after > now) continue;
      job.warned = true;
      report([&] { reporter_.check_long_running(*job.check); });
    }
  }

  void join(const FinishingThread& finishing) {
    platform_.join_thread(finishing.thread, nullptr);
    stacks_.release(finishing.stack);
  }

  bool try_join(const FinishingThread& finishing) {
    if (platform_.try_join_thread(finishing.thread, nullptr) != 0) return false;
    stacks_.release(finishing.stack);
    return true;
  }

  void receive() {
    const ResultQueue::Popped popped = queue_.pop(next_warning());
    if (popped.abnormal) {
      abnormal_ = true;
      return;
    }
    if (!popped.slot) {
      warn_overdue();
      return;
    }
    finish(*popped.slot);
  }

  // Takes in the results that have already arrived.
  void receive_ready() {
    while (running_ > 0 && !stopped()) {
      const std::optional<std::size_t> slot = queue_.try_pop();
      if (!slot) return;
      finish(*slot);
    }
  }

  void finish(std::size_t slot) {
    Job& job = jobs_[slot];
    job.context.reset();
    // A thread that has handed over its result is still on its way out: reap it once it
    // has gone instead of waiting for it now (after an abnormal end, not at all).
    if (job.on_own_thread) unjoined_.push_back(FinishingThread{job.thread, job.stack});
    std::erase_if(unjoined_, [&](const FinishingThread& finishing) { return try_join(finishing); });
    if (!abnormal_) {
      if (unjoined_.size() > settings_.workers) {
        join(unjoined_.front());
        unjoined_.erase(unjoined_.begin());
      }
    }
    std::erase(active_, slot);
    --running_;
    count(job.end.outcome);
    report([&] { reporter_.check_finished(job.end); });
    job.end = CheckEnd{};
  }

  void count(Outcome outcome) {
    switch (outcome) {
      case Outcome::passed:
        ++totals_.passed;
        break;
      case Outcome::failed:
      case Outcome::crashed:
        ++totals_.failed;
        if (settings_.fail_fast) halted_ = true;
        break;
      case Outcome::ignored:
        ++totals_.ignored;
        break;
      case Outcome::not_run:
        ++totals_.not_run;
        break;
      case Outcome::interrupted:
      case Outcome::not_finished:
        ++totals_.failed;
        ++totals_.unfinished;
        break;
    }
  }

  // After a crash, an exit or an interrupt: the results already handed over keep their
  // outcomes; the check whose thread crashed or exited is reported with its failure text,
  // the other running checks as interrupted or not finished, each with its output so far.
  void report_abnormal_end() {
    abnormal_ = true;
    totals_.cut_short = true;
    const std::optional<AbnormalEnd> recorded = abnormal_end();
    if (!recorded) return;
    const AbnormalEnd& end = *recorded;
    for (const std::size_t slot : queue_.take_remaining()) {
      finish(slot);
      report_progress();
    }
    std::optional<std::size_t> culprit;
    if (end.kind != AbnormalKind::interrupt) {
      for (const std::size_t slot : active_) {
        if (end.context != nullptr && jobs_[slot].context.get() == end.context) culprit = slot;
      }
      // A thread the check started without spawn() works for no check; with one check
      // running, it is that check's.
      if (!culprit && end.context == nullptr && active_.size() == 1) culprit = active_.front();
    }
    if (end.kind != AbnormalKind::interrupt && !culprit) {
      // The thread works for no running check: its failure text goes to standard error.
      const bool crash = end.kind == AbnormalKind::crash;
      write_check_stderr(abnormal_failure_text(
          end.context != nullptr ? end.context->name() : std::string_view("<unnamed>"), end.thread_number,
          crash ? "crashed" : "ended the process", abnormal_end_message(end),
          crash ? std::optional<std::span<void* const>>(end.frames) : std::nullopt));
    }
    const std::vector<std::size_t> running = active_;
    for (const std::size_t slot : running) {
      report_unfinished(slot, end, culprit == slot);
      report_progress();
    }
    // Threads that handed over their results are on their way out: reap them, with a
    // bounded wait, since the process ends without waiting for the others.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
      std::erase_if(unjoined_, [&](const FinishingThread& finishing) { return try_join(finishing); });
      if (unjoined_.empty() || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void report_unfinished(std::size_t slot, const AbnormalEnd& end, bool culprit) {
    Job& job = jobs_[slot];
    CheckEnd result;
    result.check = job.check;
    result.duration = std::chrono::steady_clock::now() - job.started;
    if (CaptureBuffer* buffer = job.context->capture()) {
      result.captured =
          buffer->take_patiently().value_or("<the output is not available: a lock on it is held>\n");
    }
    if (culprit) {
      result.outcome = Outcome::crashed;
      result.failure_message = abnormal_end_message(end);
      const bool crash = end.kind == AbnormalKind::crash;
      const std::string label(end.context != nullptr ? job.context->name() : std::string_view("<unnamed>"));
      const std::string text = abnormal_failure_text(
          label, end.thread_number, crash ? "crashed" : "ended the process", *result.failure_message,
          crash ? std::optional<std::span<void* const>>(end.frames) : std::nullopt);
      if (job.context->capture() != nullptr) {
        result.captured.append(text);
      } else {
        write_check_stderr(text);
      }
    } else if (end.kind == AbnormalKind::interrupt) {
      result.outcome = Outcome::interrupted;
      result.failure_message = "the check was interrupted by " + signal_text(end.signal);
    } else {
      result.outcome = Outcome::not_finished;
      result.failure_message = "the check had not finished when the run ended";
    }
    std::erase(active_, slot);
    --running_;
    count(result.outcome);
    report([&] { reporter_.check_finished(result); });
  }

  std::span<const CheckDescriptor* const> checks_;  // in the order they start
  const RunSettings& settings_;
  Reporter& reporter_;
  const OutputSink& report_out_;
  const Platform& platform_;
  struct Shared {
    explicit Shared(std::size_t checks) : jobs(checks), queue(checks) {}
    std::vector<Job> jobs;  // one per selected check; never reallocated while threads run
    ResultQueue queue;
  };
  std::unique_ptr<Shared> shared_;
  Shared* left_behind_ = nullptr;  // after an abnormal end, never freed
  std::vector<Job>& jobs_;
  ResultQueue& queue_;
  std::vector<std::size_t> active_;  // slots of the checks running on threads of their own
  // Threads whose checks have ended, each with the stack it gives back once joined.
  std::vector<FinishingThread> unjoined_;
  StackPool stacks_;
  std::size_t running_ = 0;
  bool halted_ = false;    // --fail-fast: a check has failed, so no further check starts
  bool abnormal_ = false;  // a crash, an exit or an interrupt was seen
  RunEnd totals_;
  std::expected<void, std::string> status_;  // the first error; the run stops there
};

}  // namespace

std::expected<RunEnd, std::string> run_checks(std::span<const CheckDescriptor* const> checks,
                                              const RunSettings& settings, Reporter& reporter,
                                              const OutputSink& report_out, const Platform& platform) {
  Scheduler scheduler(checks, settings, reporter, report_out, platform);
  return scheduler.run();
}

}  // namespace quorl_test::detail
