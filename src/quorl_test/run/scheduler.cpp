// Scheduling of check threads and delivery of their results to the main thread.
#include "quorl_test/run/scheduler.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "quorl_test/run/check_run.hpp"
#include "quorl_test/run/context.hpp"
#include "quorl_test/run/stack_pool.hpp"
#include "quorl_test/run/thread_name.hpp"

namespace quorl_test::detail {
namespace {

// Slots of finished checks travel from the check threads to the main thread here; the
// storage is reserved up front so that a check thread never allocates.
class ResultQueue {
 public:
  explicit ResultQueue(std::size_t capacity) { slots_.reserve(capacity); }

  void push(std::size_t slot) {
    {
      const std::lock_guard lock(mutex_);
      slots_.push_back(slot);
    }
    ready_.notify_one();
  }

  // The next slot, or nothing when `deadline` passes first.
  std::optional<std::size_t> pop(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto has_item = [&] { return next_ < slots_.size(); };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, has_item)) return std::nullopt;
    } else {
      ready_.wait(lock, has_item);
    }
    return slots_[next_++];
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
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
        jobs_(checks.size()),
        queue_(checks.size()),
        stacks_(settings.stack_size) {}

  std::expected<RunEnd, std::string> run() {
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
      start(slot);
    }
    while (running_ > 0) receive();
    for (const FinishingThread& finishing : unjoined_) join(finishing);
    unjoined_.clear();
    if (!status_) return std::unexpected(std::move(status_.error()));
    return totals_;
  }

 private:
  // A thread whose check has ended, and the stack it gives back once it has been joined.
  struct FinishingThread {
    pthread_t thread;
    ThreadStack* stack;
  };

  bool stopped() const { return !status_; }

  template <class Event>
  void report(Event&& event) {
    if (stopped()) return;
    event();
    if (const auto& written = report_out_.status(); !written) {
      status_ = std::unexpected(report_write_error(written.error()));
    }
  }

  void start(std::size_t slot) {
    Job& job = jobs_[slot];
    job.check = checks_[slot];
    job.capture = settings_.capture;
    job.slot = slot;
    job.queue = &queue_;
    report([&] { reporter_.check_started(*job.check); });
    if (stopped()) return;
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
    const std::optional<std::size_t> slot = queue_.pop(next_warning());
    if (!slot) {
      warn_overdue();
      return;
    }
    Job& job = jobs_[*slot];
    job.context.reset();
    // A thread that has handed over its result is still on its way out: reap it once it
    // has gone instead of waiting for it now.
    if (job.on_own_thread) unjoined_.push_back(FinishingThread{job.thread, job.stack});
    std::erase_if(unjoined_, [&](const FinishingThread& finishing) { return try_join(finishing); });
    if (unjoined_.size() > settings_.workers) {
      join(unjoined_.front());
      unjoined_.erase(unjoined_.begin());
    }
    std::erase(active_, *slot);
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
    job.end = CheckEnd{};
  }

  std::span<const CheckDescriptor* const> checks_;  // in the order they start
  const RunSettings& settings_;
  Reporter& reporter_;
  const OutputSink& report_out_;
  const Platform& platform_;
  std::vector<Job> jobs_;  // one per selected check; never reallocated while threads run
  ResultQueue queue_;
  std::vector<std::size_t> active_;  // slots of the checks running on threads of their own
  // Threads whose checks have ended, each with the stack it gives back once joined.
  std::vector<FinishingThread> unjoined_;
  StackPool stacks_;
  std::size_t running_ = 0;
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
