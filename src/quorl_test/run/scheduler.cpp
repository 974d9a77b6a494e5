// Scheduling of check threads and delivery of their results to the main thread.
#include "quorl_test/run/scheduler.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "quorl_test/cli/seconds.hpp"
#include "quorl_test/run/check_run.hpp"
#include "quorl_test/run/context.hpp"
#include "quorl_test/run/failure.hpp"
#include "quorl_test/run/thread_name.hpp"

namespace quorl_test::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Finished jobs travel from the check threads to the main thread here. The storage is
// reserved up front for as many results as can be on their way at once, and emptied
// whenever the main thread has taken them all, so that a check thread does not allocate.
class ResultQueue {
 public:
  explicit ResultQueue(std::size_t capacity) { jobs_.reserve(capacity); }

  void push(std::size_t job) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(job);
    }
    ready_.notify_one();
  }

  // The next job, or nothing when `deadline` passes first.
  std::optional<std::size_t> pop(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto has_item = [&] { return next_ < jobs_.size(); };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, has_item)) return std::nullopt;
    } else {
      ready_.wait(lock, has_item);
    }
    const std::size_t job = jobs_[next_++];
    if (next_ == jobs_.size()) {
      jobs_.clear();
      next_ = 0;
    }
    return job;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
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
  pthread_t thread{};
  bool on_own_thread = false;
  bool warned = false;
  bool timed_out = false;  // reported failed at its time limit; its thread still runs
  Clock::time_point started;
  std::shared_ptr<CheckContext> context;  // made and released on the harness's thread
  CheckEnd end;
};

void* check_thread_main(void* argument) {
  Job& job = *static_cast<Job*>(argument);
  set_os_thread_name(job.check->name);
  job.end = run_check_here(*job.check, job.context, job.thread_number);
  job.queue->push(job.index);
  return nullptr;
}

// Runs a check on the harness's own thread, named after the check meanwhile.
void run_on_this_thread(Job& job) {
  const std::string saved_name = current_os_thread_name();
  set_os_thread_name(job.check->name);
  job.end = run_check_here(*job.check, job.context, current_thread_number());
  job.queue->push(job.index);
  set_os_thread_name(saved_name);
}

std::string time_limit_message(std::chrono::nanoseconds limit) {
  const std::string seconds = seconds_text(limit);
  return "the check ran for more than " + seconds + (seconds == "1" ? " second" : " seconds");
}

}  // namespace

// What the check threads use: the jobs and the queue. It outlives the run while threads
// of checks that passed their time limit still run.
struct StillRunning::State {
  explicit State(std::size_t capacity) : queue(capacity) {}

  std::deque<Job> jobs;  // never moved while threads run
  ResultQueue queue;
  std::vector<std::size_t> free;       // jobs ready for the next check
  std::vector<std::size_t> timed_out;  // jobs whose checks passed their time limit
  std::vector<pthread_t> unjoined;     // threads whose checks have ended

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
  // every job would hold on to it.
  void release(Job& job) {
    const std::size_t index = job.index;
    std::destroy_at(&job);
    std::construct_at(&job)->index = index;
    free.push_back(index);
  }

  // A thread that has handed over its result is still on its way out: reap it once it
  // has gone instead of waiting for it now, keeping at most `keep` unreaped.
  void reap(const Job& job, std::size_t keep) {
    if (job.on_own_thread) unjoined.push_back(job.thread);
    std::erase_if(unjoined, [](pthread_t thread) { return pthread_tryjoin_np(thread, nullptr) == 0; });
    if (unjoined.size() > keep) {
      pthread_join(unjoined.front(), nullptr);
      unjoined.erase(unjoined.begin());
    }
  }

  // A job of a check reported at its time limit has come back: its thread has ended.
  void retire_timed_out(Job& job, std::size_t keep) {
    std::erase(timed_out, job.index);
    job.context.reset();
    reap(job, keep);
    release(job);
  }

  void wait_for_all() {
    while (!timed_out.empty()) {
      const std::optional<std::size_t> index = queue.pop(std::nullopt);
      if (index) retire_timed_out(jobs[*index], unjoined.size() + 1);
    }
    for (const pthread_t thread : unjoined) pthread_join(thread, nullptr);
    unjoined.clear();
  }
};

StillRunning::StillRunning() noexcept = default;
StillRunning::StillRunning(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
StillRunning::StillRunning(StillRunning&&) noexcept = default;
StillRunning& StillRunning::operator=(StillRunning&&) noexcept = default;
StillRunning::~StillRunning() {
  if (state_) state_->wait_for_all();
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
        state_(std::make_unique<StillRunning::State>(std::min(settings.workers, checks.size()))) {}

  std::expected<RunEnd, std::string> run(StillRunning* still_running) {
    for (std::size_t slot = 0; slot < checks_.size() && !stopped(); ++slot) {
      const CheckDescriptor& check = *checks_[slot];
      // Wait for a free worker first, so that with one worker lines stay in table order.
      while (running_ >= settings_.workers && !stopped()) receive();
      if (stopped()) break;
      if (check.ignored && !settings_.run_ignored) {
        CheckEnd end;
        end.check = &check;
        end.outcome = Outcome::ignored;
        ++totals_.ignored;
        report([&] { reporter_.check_finished(end); });
        continue;
      }
      start(check);
    }
    while (running_ > 0) receive();
    report_late();
    if (still_running != nullptr && !state_->timed_out.empty()) {
      *still_running = StillRunning(std::move(state_));
    } else {
      state_->wait_for_all();
    }
    if (!status_) return std::unexpected(std::move(status_.error()));
    return totals_;
  }

 private:
  bool stopped() const { return !status_; }

  template <class Event>
  void report(Event&& event) {
    if (stopped()) return;
    event();
    if (const auto& written = report_out_.status(); !written) {
      status_ = std::unexpected(report_write_error(written.error()));
    }
  }

  void start(const CheckDescriptor& check) {
    report([&] { reporter_.check_started(check); });
    if (stopped()) return;
    Job& job = state_->jobs[state_->take_job()];
    job.check = &check;
    job.queue = &state_->queue;
    job.started = Clock::now();
    job.thread_number = allocate_thread_number();
    job.context = make_check_context(check, settings_.capture);
    const int error = platform_.create_thread(&job.thread, nullptr, &check_thread_main, &job);
    if (error == 0) {
      job.on_own_thread = true;
      active_.push_back(job.index);
    } else if (error == EAGAIN) {
      // The system refuses a further thread for now: run the check here instead.
      run_on_this_thread(job);
    } else {
      status_ = std::unexpected(std::string("failed to spawn thread to run test: ") + std::strerror(error));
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
  // its thread runs on, and its job comes back when the thread ends.
  void expire_overdue() {
    if (!settings_.time_limit) return;
    const auto now = Clock::now();
    std::vector<std::size_t> expired;
    for (const std::size_t index : active_) {
      if (state_->jobs[index].started + *settings_.time_limit <= now) expired.push_back(index);
    }
    for (const std::size_t index : expired) {
      Job& job = state_->jobs[index];
      job.timed_out = true;
      state_->timed_out.push_back(index);
      std::erase(active_, index);
      --running_;
      ++totals_.failed;
      const CheckEnd end = timed_out_end(job, now);
      report([&] { reporter_.check_finished(end); });
    }
  }

  // The report of a check at its time limit: what it has printed so far and a failure
  // text like the ones a failing step leaves. The thread still runs and may still write,
  // so the capture is copied, not taken.
  CheckEnd timed_out_end(const Job& job, Clock::time_point now) const {
    CheckEnd end;
    end.check = job.check;
    end.outcome = Outcome::failed;
    end.failure_message = time_limit_message(*settings_.time_limit);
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
  // failure fails the check after all. Later failures are told on standard error.
  void report_late() {
    for (Lingering& entry : lingering_) {
      CheckContext::Late late = entry.context->take_late();
      if (!late.failure && late.output.empty()) continue;
      LateEnd end;
      end.check = entry.check;
      end.reported = entry.reported;
      if (late.failure) {
        const std::string name(entry.check->name);
        end.failure_message =
            "a thread that the check " + name +
            " started with spawn failed after the check had been reported: " + *late.failure;
        late.output.append(
            "\nnote: the check " + name +
            " had already been reported when a thread it started failed; it counts as failed\n");
        if (end.reported == Outcome::passed) {
          --totals_.passed;
          ++totals_.failed;
        }
      }
      end.captured = std::move(late.output);
      report([&] { reporter_.check_late(end); });
    }
    lingering_.clear();
  }

  void receive() {
    const std::optional<std::size_t> index = state_->queue.pop(next_deadline());
    if (!index) {
      warn_overdue();
      expire_overdue();
      return;
    }
    Job& job = state_->jobs[*index];
    if (job.timed_out) {
      state_->retire_timed_out(job, settings_.workers);
      return;
    }
    // Threads the check started with spawn() and that outlive it still hold its context.
    if (job.context.use_count() > 1)
      lingering_.push_back({job.check, job.end.outcome, std::move(job.context)});
    job.context.reset();
    state_->reap(job, settings_.workers);
    std::erase(active_, *index);
    --running_;
    switch (job.end.outcome) {
      case Outcome::passed:
        ++totals_.passed;
        break;
      case Outcome::failed:
        ++totals_.failed;
        break;
      case Outcome::ignored:
        ++totals_.ignored;
        break;
    }
    report([&] { reporter_.check_finished(job.end); });
    state_->release(job);
  }

  std::span<const CheckDescriptor* const> checks_;  // in the order they start
  const RunSettings& settings_;
  Reporter& reporter_;
  const OutputSink& report_out_;
  const Platform& platform_;
  std::unique_ptr<StillRunning::State> state_;
  // A finished check whose spawned threads outlive it.
  struct Lingering {
    const CheckDescriptor* check;
    Outcome reported;
    std::shared_ptr<CheckContext> context;
  };
  std::vector<Lingering> lingering_;
  std::vector<std::size_t> active_;  // jobs of the checks running on threads of their own
  std::size_t running_ = 0;          // checks that hold a worker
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
