// Scheduling of check threads and delivery of their results to the main thread.
#include "quorl_test/run/scheduler.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "quorl_test/cli/seconds.hpp"
#include "quorl_test/run/abnormal_end.hpp"
#include "quorl_test/run/check_run.hpp"
#include "quorl_test/run/context.hpp"
#include "quorl_test/run/failure.hpp"
#include "quorl_test/run/stack_pool.hpp"
#include "quorl_test/run/thread_launcher.hpp"
#include "quorl_test/run/thread_name.hpp"

namespace quorl_test::detail {
namespace {

using Clock = std::chrono::steady_clock;

// With stop_at_time_limit: a check that reaches its time limit this soon after the first
// one, or within a tenth of the limit if that is sooner, is reported with it.
constexpr auto limits_together_within = std::chrono::milliseconds(100);

// How often a join of a check thread that has not ended yet looks for an abnormal end.
constexpr auto abnormal_end_looked_for_every = std::chrono::milliseconds(10);

// The time of the system clock `after` from now, as the timed join takes it. (The join on
// the monotonic clock is not one that ThreadSanitizer follows; a step of the system clock
// only delays when an abnormal end is noticed, never a join of a thread that has ended.)
timespec system_time_after(std::chrono::nanoseconds after) {
  const auto since_epoch = (std::chrono::system_clock::now() + after).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::nanoseconds(since_epoch - seconds).count())};
}

// Finished jobs travel from the check threads to the main thread here. The storage is
// reserved up front for as many results as can be on their way at once, and emptied
// whenever the main thread has taken them all, so that a check thread does not allocate.
// The main thread sleeps on the wake semaphore, which an abnormal end posts too.
class ResultQueue {
 public:
  explicit ResultQueue(std::size_t capacity) { jobs_.reserve(capacity); }

  void push(std::size_t job) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(job);
    }
    wake_harness();
  }

  struct Popped {
    std::optional<std::size_t> job;  // nothing when the deadline passed or the run ended abnormally
    bool abnormal = false;
  };

  Popped pop(std::optional<Clock::time_point> deadline) {
    for (;;) {
      if (!wait_for_wake(deadline)) return {};
      if (abnormal_end()) return {std::nullopt, true};
      const std::lock_guard lock(mutex_);
      if (next_ < jobs_.size()) return {take_next(), false};
      // A wake left over from an earlier run or result: wait again.
    }
  }

  // The jobs pushed and not yet popped, after an abnormal end; nothing when the lock is
  // not to be had (its holder may be the parked thread).
  std::vector<std::size_t> take_remaining() {
    const std::unique_lock lock = patient_lock(mutex_);
    if (!lock.owns_lock()) return {};
    std::vector<std::size_t> remaining(jobs_.begin() + static_cast<std::ptrdiff_t>(next_), jobs_.end());
    jobs_.clear();
    next_ = 0;
    return remaining;
  }

  // Whether no job waits to be popped.
  bool empty() {
    const std::lock_guard lock(mutex_);
    return next_ == jobs_.size();
  }

  // The next job if one is there, without waiting.
  std::optional<std::size_t> try_pop() {
    const std::lock_guard lock(mutex_);
    if (next_ == jobs_.size()) return std::nullopt;
    return take_next();
  }

 private:
  // With the lock held and a job there.
  std::size_t take_next() {
    const std::size_t job = jobs_[next_++];
    if (next_ == jobs_.size()) {
      jobs_.clear();
      next_ = 0;
    }
    return job;
  }

  std::mutex mutex_;
  std::vector<std::size_t> jobs_;
  std::size_t next_ = 0;
};

// One check on its way through a worker. Jobs are reused by the checks that follow, so
// that what the run holds does not grow with the number of checks.
struct Job {
  const CheckDescriptor* check = nullptr;
  std::uint64_t thread_number = 0;
  std::size_t index = 0;  // in the run's jobs
  ResultQueue* queue = nullptr;
  pthread_t thread{};            // set by the thread itself, whoever created it
  ThreadStack* stack = nullptr;  // the pool's stack the thread runs on
  int launch_error = 0;          // a launcher could not create the thread: the error number
  bool on_own_thread = false;
  bool warned = false;
  bool timed_out = false;  // reported failed at its time limit; its thread still runs
  Clock::time_point started;
  std::shared_ptr<CheckContext> context;  // made and released on the harness's thread
  CheckEnd end;
};

void* check_thread_main(void* argument) {
  const AlternateSignalStack signal_stack;  // at the top of this thread's own stack
  Job& job = *static_cast<Job*>(argument);
  job.thread = pthread_self();
  claim_check_thread(*job.check, job.thread_number);
  set_os_thread_name(job.check->name);
  job.end = run_check_here(*job.check, job.context, job.thread_number);
  job.queue->push(job.index);
  return nullptr;
}

// A launcher could not create the thread of the job's check: the harness's thread hears of it
// as of a result.
void launch_failed(void* argument, int error) {
  Job& job = *static_cast<Job*>(argument);
  job.launch_error = error;
  job.queue->push(job.index);
}

// Runs a check on the harness's own thread, named after the check meanwhile.
void run_on_this_thread(Job& job) {
  const std::string saved_name = current_os_thread_name();
  set_os_thread_name(job.check->name);
  job.end = run_check_here(*job.check, job.context, current_thread_number());
  job.queue->push(job.index);
  set_os_thread_name(saved_name);
}

std::string spawn_failure(int error) {
  return std::string("failed to spawn thread to run test: ") + std::strerror(error);
}

std::string time_limit_message(std::chrono::nanoseconds limit) {
  const std::string seconds = seconds_text(limit);
  return "the check ran for more than " + seconds + (seconds == "1" ? " second" : " seconds");
}

}  // namespace

// What the check threads use: the jobs and the queue. It outlives the run while threads
// of checks that passed their time limit still run, and is never freed after an abnormal
// end, when parked threads may still use it.
struct StillRunning::State {
  State(std::size_t capacity, std::size_t stack_size, const Platform& platform)
      : queue(capacity),
        stacks(stack_size),
        timed_join_thread(platform.timed_join_thread),
        try_join_thread(platform.try_join_thread),
        launcher(capacity) {}

  // A thread whose check has ended, and the stack it gives back once it has been joined.
  struct FinishingThread {
    pthread_t thread;
    ThreadStack* stack;
  };

  std::deque<Job> jobs;  // never moved while threads run
  ResultQueue queue;
  std::vector<std::size_t> free;       // jobs ready for the next check
  std::vector<std::size_t> timed_out;  // jobs whose checks passed their time limit
  // Threads whose checks have ended, each with the stack it gives back once joined. A
  // stack returns to the pool only then, so a thread that is never joined keeps its own.
  std::vector<FinishingThread> unjoined;
  StackPool stacks;
  Platform::TimedJoinThread timed_join_thread;
  Platform::JoinThread try_join_thread;
  // Declared last: its threads end before anything they use goes.
  ThreadLauncher launcher;

  // Waits for the thread to end, unless an abnormal end is recorded first: a thread that
  // crashes on its way out (in a thread-local destructor) waits for the report of its crash,
  // which this thread would then never write. A thread that ends at once is joined at once.
  // False when it gave up; the thread keeps its stack then.
  [[nodiscard]] bool join(const FinishingThread& finishing) {
    for (;;) {
      const timespec until = system_time_after(abnormal_end_looked_for_every);
      if (timed_join_thread(finishing.thread, nullptr, &until) != ETIMEDOUT) break;
      if (abnormal_end_recorded()) return false;
    }
    stacks.release(finishing.stack);
    return true;
  }

  bool try_join(const FinishingThread& finishing) {
    if (try_join_thread(finishing.thread, nullptr) != 0) return false;
    stacks.release(finishing.stack);
    return true;
  }

  void reap_finished() {
    std::erase_if(unjoined, [&](const FinishingThread& finishing) { return try_join(finishing); });
  }

  std::size_t take_job() {
    if (!free.empty()) {
      const std::size_t index = free.back();
      free.pop_back();
      return index;
    }
    Job& job = jobs.emplace_back();
    job.index = jobs.size() - 1;
    return job.index;
  }

  // Destroyed and made anew rather than assigned a fresh Job: assigning an empty string
  // keeps the target's buffer (the capture's reserve, the output of the last check), so
  // every job would hold on to it. Only for a job whose thread has handed it back.
  void release(Job& job) {
    const std::size_t index = job.index;
    std::destroy_at(&job);
    std::construct_at(&job)->index = index;
    free.push_back(index);
  }

  // A thread that has handed over its result is still on its way out: reap it once it
  // has gone instead of waiting for it now, keeping at most `keep` unreaped.
  void reap(const Job& job, std::size_t keep) {
    if (job.on_own_thread) unjoined.push_back(FinishingThread{job.thread, job.stack});
    reap_finished();
    if (unjoined.size() > keep && join(unjoined.front())) unjoined.erase(unjoined.begin());
  }

  // A job of a check reported at its time limit has come back: its thread has ended.
  void retire_timed_out(Job& job, std::size_t keep) {
    std::erase(timed_out, job.index);
    job.context.reset();
    if (job.launch_error != 0) {
      forget_unstarted(job);  // its limit passed while a launcher was still at it
    } else {
      reap(job, keep);
    }
    release(job);
  }

  // A job whose thread a launcher could not create: no thread ran on its stack.
  void forget_unstarted(Job& job) {
    stacks.release(job.stack);
    job.stack = nullptr;
    job.on_own_thread = false;
    job.launch_error = 0;
  }

  // Waits for the threads of the checks that passed their time limit, then reaps every
  // thread. False when an abnormal end came first: the threads may still run.
  [[nodiscard]] bool wait_for_all() {
    while (!timed_out.empty()) {
      const ResultQueue::Popped popped = queue.pop(std::nullopt);
      if (popped.abnormal) return false;
      if (popped.job) retire_timed_out(jobs[*popped.job], unjoined.size() + 1);
    }
    while (!unjoined.empty()) {
      if (!join(unjoined.front())) return false;
      unjoined.erase(unjoined.begin());
    }
    launcher.stop();
    return true;
  }
};

StillRunning::StillRunning() noexcept = default;
StillRunning::StillRunning(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
StillRunning::StillRunning(StillRunning&&) noexcept = default;
StillRunning& StillRunning::operator=(StillRunning&&) noexcept = default;
StillRunning::~StillRunning() {
  // After an abnormal end the state stays for the threads that may still use it.
  if (state_ && !state_->wait_for_all()) {
    const State* left_behind = state_.release();
    (void)left_behind;
  }
}

namespace {

class Scheduler {
 public:
  Scheduler(std::span<const CheckDescriptor* const> checks, const RunSettings& settings, Reporter& reporter,
            const OutputSink& report_out, const Platform& platform)
      : checks_(checks),
        settings_(settings),
        reporter_(reporter),
        report_out_(report_out),
        platform_(platform),
        state_(std::make_unique<StillRunning::State>(std::min(settings.workers, checks.size()),
                                                     settings.stack_size, platform)) {}

  std::expected<RunEnd, std::string> run(StillRunning* still_running) {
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
      start(check);
    }
    // No check starts from here on; the ones handed to a launcher do, since they were
    // reported started (unless an abnormal end comes first, see report_abnormal_end).
    state_->launcher.close();
    while (running_ > 0 && !abnormal_) receive();
    if (abnormal_ || abnormal_end()) {
      report_abnormal_end();
      // Threads of the run may still be running and use the jobs and the queue: both stay.
      left_behind_ = state_.release();
      if (!status_) return std::unexpected(std::move(status_.error()));
      return totals_;
    }
    // After --fail-fast stopped the run: checks marked ignored stay ignored (they would
    // not have run anyway); every other check is not run.
    for (; slot < checks_.size() && halted_ && !stopped(); ++slot) {
      const CheckDescriptor& check = *checks_[slot];
      report_unstarted(check, check.ignored && !settings_.run_ignored ? Outcome::ignored : Outcome::not_run);
    }
    report_late();
    if (still_running != nullptr && !state_->timed_out.empty()) {
      *still_running = StillRunning(std::move(state_));
    } else if (!state_->wait_for_all()) {
      // An abnormal end came while waiting: a thread on its way out crashed or exited, say.
      report_abnormal_end();
      left_behind_ = state_.release();
    } else if (settings_.process_ends_after_run) {
      left_behind_ = state_.release();  // the process's end unmaps the stacks
    }
    if (!status_) return std::unexpected(std::move(status_.error()));
    return totals_;
  }

 private:
  // An error, or an abnormal end (seen, or recorded and about to wake the wait).
  bool stopped() const { return !status_ || abnormal_ || abnormal_end_recorded(); }

  template <class Event>
  void report(Event&& event) {
    report_event(status_, report_out_, std::forward<Event>(event));
  }

  // Reports a check that does not start: ignored, or not run because of --fail-fast.
  void report_unstarted(const CheckDescriptor& check, Outcome outcome) {
    CheckEnd end;
    end.check = &check;
    end.outcome = outcome;
    count(outcome);
    report([&] { reporter_.check_finished(end); });
  }

  void start(const CheckDescriptor& check) {
    report([&] { reporter_.check_started(check); });
    if (!status_) return;  // once reported started, it starts even if an abnormal end came meanwhile
    Job& job = state_->jobs[state_->take_job()];
    job.check = &check;
    job.queue = &state_->queue;
    job.started = Clock::now();
    job.thread_number = allocate_thread_number();
    job.context = make_check_context(check, settings_.capture, settings_.late_failures);
    job.stack = state_->stacks.acquire();
    // Once the first checks run, the harness's thread is the one that would create every
    // thread, one after the other: a launcher creates it instead, side by side with others.
    const bool hand_over = settings_.workers > 1 && starts_ >= settings_.workers;
    ++starts_;
    if (job.stack != nullptr && hand_over &&
        state_->launcher.launch(
            {platform_.create_thread, &job.stack->attributes, &check_thread_main, &job, &launch_failed})) {
      job.on_own_thread = true;
      active_.push_back(job.index);
      ++running_;
      return;
    }
    pthread_t thread;  // the thread records itself in the job
    // Without memory for a stack the C library would refuse the thread for now too.
    const int error = job.stack != nullptr
                          ? platform_.create_thread(&thread, &job.stack->attributes, &check_thread_main, &job)
                          : EAGAIN;
    if (error != 0 && job.stack != nullptr) {
      state_->stacks.release(job.stack);
      job.stack = nullptr;
    }
    if (error == 0) {
      job.on_own_thread = true;
      active_.push_back(job.index);
    } else if (error == EAGAIN) {
      // The system refuses a further thread for now: run the check here instead.
      run_on_this_thread(job);
    } else {
      status_ = std::unexpected(spawn_failure(error));
      state_->release(job);
      return;
    }
    ++running_;
  }

  // When the main thread must next wake up without a result: the next long-running
  // warning (with more than one worker) or the next time limit, if either is due.
  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> deadline;
    const auto consider = [&](Clock::time_point due) {
      if (!deadline || due < *deadline) deadline = due;
    };
    for (const std::size_t index : active_) {
      const Job& job = state_->jobs[index];
      if (settings_.workers > 1 && !job.warned) consider(job.started + platform_.long_running_after);
      if (settings_.time_limit) consider(job.started + *settings_.time_limit);
    }
    return deadline;
  }

  void warn_overdue() {
    if (settings_.workers <= 1) return;
    const auto now = Clock::now();
    for (const std::size_t index : active_) {
      Job& job = state_->jobs[index];
      if (job.warned || job.started + platform_.long_running_after > now) continue;
      job.warned = true;
      report([&] { reporter_.check_long_running(*job.check); });
    }
  }

  // Reports every check that has passed its time limit as failed and frees its worker;
  // its thread runs on, and its job comes back when the thread ends. With
  // stop_at_time_limit the run stops after them.
  void expire_overdue() {
    if (!settings_.time_limit) return;
    const std::chrono::nanoseconds limit = *settings_.time_limit;
    if (!report_overdue(limit) || !settings_.stop_at_time_limit) return;
    // The process is ended now with every check still running, and those run again from
    // the start: one that reaches its limit a moment later would take a whole limit more.
    // It is waited for, and the results that come meanwhile are taken in.
    const auto until = Clock::now() + std::min<std::chrono::nanoseconds>(limit / 10, limits_together_within);
    while (!stopped()) {
      std::optional<Clock::time_point> last_due;
      for (const std::size_t index : active_) {
        const Clock::time_point due = state_->jobs[index].started + limit;
        if (due <= until && (!last_due || due > *last_due)) last_due = due;
      }
      if (!last_due) break;
      const ResultQueue::Popped popped = state_->queue.pop(last_due);
      if (popped.abnormal) {
        abnormal_ = true;
        return;
      }
      if (popped.job) finish(*popped.job);
      report_overdue(limit);
    }
    if (stopped()) return;
    // What threads of reported checks did goes first: the process ends with the report.
    report_late();
    report([&] { reporter_.stopped_at_time_limit(); });
  }

  // Reports the checks past their time limit now; false when there is none.
  bool report_overdue(std::chrono::nanoseconds limit) {
    const auto now = Clock::now();
    std::vector<std::size_t> expired;
    for (const std::size_t index : active_) {
      if (state_->jobs[index].started + limit <= now) expired.push_back(index);
    }
    for (const std::size_t index : expired) {
      if (stopped()) return true;  // the abnormal end reports the checks still running
      Job& job = state_->jobs[index];
      job.timed_out = true;
      state_->timed_out.push_back(index);
      std::erase(active_, index);
      --running_;
      const CheckEnd end = timed_out_end(job, now, limit);
      count(end.outcome);
      report([&] { reporter_.check_finished(end); });
    }
    return !expired.empty();
  }

  // The report of a check at its time limit: what it has printed so far and a failure
  // text like the ones a failing step leaves. The thread still runs and may still write,
  // so the capture is copied, not taken.
  static CheckEnd timed_out_end(const Job& job, Clock::time_point now, std::chrono::nanoseconds limit) {
    CheckEnd end;
    end.check = job.check;
    end.outcome = Outcome::failed;
    end.failure_message = time_limit_message(limit);
    end.failure_kind = FailureKind::time_limit;
    end.duration = now - job.started;
    std::string text = "\nthread '" + std::string(job.check->name) + "' (" +
                       std::to_string(job.thread_number) + ") passed its time limit:\n" +
                       *end.failure_message + "\n";
    if (CaptureBuffer* buffer = job.context->capture()) {
      std::string captured = buffer->copy();
      captured.append(text);
      end.captured = std::move(captured);
    } else {
      write_check_stderr(text);
    }
    return end;
  }

  // What threads started with spawn() did after their checks had been reported: a late
  // failure fails the check after all. Later failures are told on standard error. The
  // checks of `except` are left out.
  void report_late(const CheckDescriptor* except = nullptr) {
    for (Lingering& entry : lingering_) {
      if (entry.check == except) continue;
      CheckContext::Late late = entry.context->take_late();
      if (!late.failure && late.output.empty()) continue;
      LateEnd end;
      end.check = entry.check;
      end.reported = entry.reported;
      if (late.failure) {
        end.failure_message =
            late_failure_message(entry.check->name, LateThread::spawned, late.failure->message);
        end.failure_kind = late.failure->kind;
        late.output.append(late_failure_note(entry.check->name, LateThread::spawned));
        if (!counts_as_failed(end.reported)) {
          if (end.reported == Outcome::passed) --totals_.passed;
          if (end.reported == Outcome::ignored) --totals_.ignored;
          ++totals_.failed;
        }
      }
      end.captured = std::move(late.output);
      report([&] { reporter_.check_late(end); });
    }
    lingering_.clear();
  }

  void receive() {
    std::optional<Clock::time_point> deadline = next_deadline();
    if (state_->queue.empty()) {
      // The reporter may want to be back by a time of its own: a wake-up without a result.
      if (const std::optional<Clock::time_point> again = reporter_.before_wait();
          again && (!deadline || *again < *deadline)) {
        deadline = again;
      }
    }
    const ResultQueue::Popped popped = state_->queue.pop(deadline);
    if (popped.abnormal) {
      abnormal_ = true;
      return;
    }
    if (!popped.job) {
      warn_overdue();
      expire_overdue();
      return;
    }
    finish(*popped.job);
  }

  // Takes in the results that have already arrived.
  void receive_ready() {
    while (running_ > 0 && !stopped()) {
      const std::optional<std::size_t> index = state_->queue.try_pop();
      if (!index) return;
      finish(*index);
    }
  }

  // A launcher could not create the thread of a check reported started: as when the
  // harness's thread is refused one, the check runs on that thread for EAGAIN and the run
  // stops for any other error. After an abnormal end the check is reported unfinished.
  void refused(Job& job) {
    if (abnormal_ || abnormal_end_recorded()) return;
    const int error = job.launch_error;
    if (error != EAGAIN && status_) status_ = std::unexpected(spawn_failure(error));
    if (job.timed_out) {
      // Reported at its time limit while it waited for its thread: it never runs.
      state_->retire_timed_out(job, settings_.workers);
      return;
    }
    state_->forget_unstarted(job);
    std::erase(active_, job.index);
    if (error == EAGAIN && status_) {
      run_on_this_thread(job);  // its result comes through the queue
      return;
    }
    --running_;
    state_->release(job);
  }

  void finish(std::size_t index) {
    Job& job = state_->jobs[index];
    if (job.launch_error != 0) {
      refused(job);
      return;
    }
    if (job.timed_out) {
      // Reported at its time limit already; its thread has ended. After an abnormal end
      // the job stays as it is: the run's state is left behind whole.
      if (!abnormal_) state_->retire_timed_out(job, settings_.workers);
      return;
    }
    // Threads the check started with spawn() and that outlive it still hold its context; one
    // that failed or wrote after the check's end and has already ended left news in it.
    if (job.context.use_count() > 1 || job.context->has_late_news()) {
      lingering_.push_back({job.check, job.end.outcome, job.context});
    }
    job.context.reset();
    // A thread that has handed over its result is still on its way out: reap it once it
    // has gone instead of waiting for it now (after an abnormal end, not at all).
    state_->reap(job, abnormal_ ? std::numeric_limits<std::size_t>::max() : settings_.workers);
    std::erase(active_, index);
    --running_;
    count(job.end.outcome);
    report([&] { reporter_.check_finished(job.end); });
    if (!abnormal_) state_->release(job);
  }

  void count(Outcome outcome) {
    count_outcome(totals_, outcome);
    // --fail-fast: no check starts after one that failed (interrupted and unfinished checks
    // come only when the run is ending anyway).
    if (settings_.fail_fast && (outcome == Outcome::failed || outcome == Outcome::crashed)) halted_ = true;
  }

  // After a crash, an exit or an interrupt: the results already handed over keep their
  // outcomes; the check whose thread crashed or exited is reported with its failure text,
  // the other running checks as interrupted or not finished, each with its output so far.
  // Checks already reported at their time limit stay as reported.
  void report_abnormal_end() {
    state_->launcher.abandon();  // no check that has not started starts now
    abnormal_ = true;
    totals_.cut_short = true;
    const std::optional<AbnormalEnd> recorded = abnormal_end();
    if (!recorded) return;
    const AbnormalEnd& end = *recorded;
    for (const std::size_t index : state_->queue.take_remaining()) {
      finish(index);
      report_progress();
    }
    std::optional<std::size_t> culprit;
    if (end.kind != AbnormalKind::interrupt) {
      for (const std::size_t index : active_) {
        const Job& job = state_->jobs[index];
        if (end.context != nullptr && job.context.get() == end.context) culprit = index;
        if (end.own_check != nullptr && job.check == end.own_check) culprit = index;
      }
      // A thread the check started without spawn() works for no check; with one check
      // running, it is that check's. A check's own thread on its way out is never a guess.
      if (!culprit && end.context == nullptr && end.own_check == nullptr && active_.size() == 1)
        culprit = active_.front();
    }
    if (end.kind != AbnormalKind::interrupt && settings_.process_ends_after_run) {
      // In a runner of --isolate the checks cut short beside a crash run again, and the
      // harness process drops their reports here: a hint one of them took is free again,
      // for the crash's text or the check's next run.
      for (const std::size_t index : active_) {
        if (culprit != index) give_back_backtrace_hint(*state_->jobs[index].check);
      }
    }
    // In a runner of --isolate a thread that a finished check spawned, or the check's own
    // thread on its way out, fails that check after all: the runner sends this text as the
    // check's late report, and only there.
    const CheckDescriptor* owner = end.context != nullptr ? &end.context->check() : end.own_check;
    const bool in_late_report = settings_.process_ends_after_run && owner != nullptr &&
                                std::ranges::find(checks_, owner) != checks_.end();
    if (end.kind != AbnormalKind::interrupt && !culprit && !in_late_report) {
      // The thread works for no running check: its failure text goes to standard error.
      const bool crash = end.kind == AbnormalKind::crash;
      write_check_stderr(abnormal_failure_text(
          owner != nullptr ? owner->name : std::string_view("<unnamed>"), end.thread_number,
          crash ? "crashed" : "ended the process", abnormal_end_message(end),
          crash ? std::optional<std::span<void* const>>(end.frames) : std::nullopt, nullptr));
    }
    const std::vector<std::size_t> running = active_;
    for (const std::size_t index : running) {
      report_unfinished(index, end, culprit == index);
      report_progress();
    }
    if (end.kind != AbnormalKind::interrupt) {
      // The parked thread never ends: it is not waited for below.
      std::erase_if(state_->unjoined, [&](const StillRunning::State::FinishingThread& finishing) {
        return pthread_equal(finishing.thread, end.thread) != 0;
      });
      if (settings_.process_ends_after_run) {
        // A runner of --isolate ends with this report: what threads of finished checks did
        // goes with it, as at the time limit, before the runner sends a late crash as its
        // check's late report. A check whose spawned thread crashed is left out: that thread
        // may hold the lock of what the check's threads did.
        report_late(end.context != nullptr ? owner : nullptr);
      }
    }
    // Threads that handed over their results are on their way out: reap them, with a
    // bounded wait, since the process ends without waiting for the others.
    const auto until = Clock::now() + std::chrono::milliseconds(100);
    for (;;) {
      state_->reap_finished();
      if (state_->unjoined.empty() || Clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void report_unfinished(std::size_t index, const AbnormalEnd& end, bool culprit) {
    Job& job = state_->jobs[index];
    CheckEnd result;
    result.check = job.check;
    result.duration = Clock::now() - job.started;
    std::string captured;
    if (CaptureBuffer* buffer = job.context->capture()) {
      captured = buffer->take_patiently(end.thread_number)
                     .value_or("<the output is not available: a lock on it is held>\n");
    }
    if (culprit) {
      result.outcome = Outcome::crashed;
      result.failure_message = abnormal_end_message(end);
      const bool crash = end.kind == AbnormalKind::crash;
      const bool named = end.context != nullptr || end.own_check != nullptr;
      const std::string label(named ? job.context->name() : std::string_view("<unnamed>"));
      const bool captured_here = job.context->capture() != nullptr;
      const std::string text = abnormal_failure_text(
          label, end.thread_number, crash ? "crashed" : "ended the process", *result.failure_message,
          crash ? std::optional<std::span<void* const>>(end.frames) : std::nullopt,
          captured_here ? job.check : nullptr);
      if (captured_here) {
        captured.append(text);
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
    result.captured = std::move(captured);
    std::erase(active_, index);
    --running_;
    count(result.outcome);
    report([&] { reporter_.check_finished(result); });
  }

  std::span<const CheckDescriptor* const> checks_;  // in the order they start
  const RunSettings& settings_;
  Reporter& reporter_;
  const OutputSink& report_out_;
  const Platform& platform_;
  std::unique_ptr<StillRunning::State> state_;
  // After an abnormal end, or in a process about to end: never freed.
  StillRunning::State* left_behind_ = nullptr;
  // A finished check whose spawned threads outlive it.
  struct Lingering {
    const CheckDescriptor* check;
    Outcome reported;
    std::shared_ptr<CheckContext> context;
  };
  std::vector<Lingering> lingering_;
  std::vector<std::size_t> active_;  // jobs of the checks running on threads of their own
  std::size_t running_ = 0;          // checks that hold a worker
  std::size_t starts_ = 0;           // checks started so far
  bool halted_ = false;              // --fail-fast: a check has failed, so no further check starts
  bool abnormal_ = false;            // a crash, an exit or an interrupt was seen
  RunEnd totals_;
  std::expected<void, std::string> status_;  // the first error; the run stops there
};

}  // namespace

std::expected<RunEnd, std::string> run_checks(std::span<const CheckDescriptor* const> checks,
                                              const RunSettings& settings, Reporter& reporter,
                                              const OutputSink& report_out, const Platform& platform,
                                              StillRunning* still_running) {
  Scheduler scheduler(checks, settings, reporter, report_out, platform);
  return scheduler.run(still_running);
}

}  // namespace quorl_test::detail
