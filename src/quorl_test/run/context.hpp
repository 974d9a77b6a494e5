// The running check as seen from the threads that work for it: its capture buffer, its
// failure record, and the thread-local binding that tells every write and every failing
// step which check the calling thread belongs to.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <quorl_test/detail/steps.hpp>

#include "quorl_test/report/reporter.hpp"

namespace quorl_test::detail {

// The lock of `mutex` if it can be had within `patience`, else a lock that owns nothing: after
// an abnormal end the holder may be a parked thread that never lets go.
[[nodiscard]] inline std::unique_lock<std::mutex> patient_lock(
    std::mutex& mutex, std::chrono::milliseconds patience = std::chrono::milliseconds(200)) {
  std::unique_lock lock(mutex, std::try_to_lock);
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!lock.owns_lock() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)lock.try_lock();
  }
  return lock;
}
// Writes `bytes` to file descriptor 2 as they are, past every stream and its capture.
void write_to_standard_error(std::string_view bytes) noexcept;

// A small number that identifies the calling thread in failure texts: 1 for the thread
// that ran the harness, then 2, 3, ... in the order the harness created threads.
[[nodiscard]] std::uint64_t current_thread_number() noexcept;

// Bytes written by one check's threads, in the order written. Safe to use from several
// threads at once.
class CaptureBuffer {
 public:
  // Room for a few KiB, made on the harness's thread with the check's context: a check that
  // prints little allocates nothing on its own thread.
  CaptureBuffer() { bytes_.reserve(4096); }
  void append(std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    const Writing writing(writer_);
    if (diverted_) {
      write_to_standard_error(bytes);
      return;
    }
    bytes_.append(bytes);
  }
  // Takes the bytes, and sends every later write straight to standard error: the report
  // has taken the last bytes it will show.
  [[nodiscard]] std::string take_and_divert() {
    const std::lock_guard lock(mutex_);
    diverted_ = true;
    std::string taken;
    taken.swap(bytes_);
    return taken;
  }
  // What has been written so far, while the writers may go on.
  [[nodiscard]] std::string copy() {
    const std::lock_guard lock(mutex_);
    return bytes_;
  }
  [[nodiscard]] bool empty() {
    const std::lock_guard lock(mutex_);
    return bytes_.empty();
  }
  [[nodiscard]] std::string take() {
    const std::lock_guard lock(mutex_);
    std::string taken;
    taken.swap(bytes_);
    return taken;
  }
  // take(), unless a parked thread holds the lock. When the holder is `parked_thread` (the
  // thread whose crash is being reported, stopped inside a write), the bytes written before
  // that write are copied without the lock, as the best a crash report can do: that thread
  // never resumes, and a write faults while its bytes are copied, which the string does
  // before it lets go of an old buffer or counts the new bytes.
  [[nodiscard]] std::optional<std::string> take_patiently(std::uint64_t parked_thread) {
    const std::unique_lock lock = patient_lock(mutex_);
    if (lock.owns_lock()) {
      std::string taken;
      taken.swap(bytes_);
      return taken;
    }
    if (parked_thread != 0 && writer_.load(std::memory_order_relaxed) == parked_thread) return bytes_;
    return std::nullopt;
  }

 private:
  // Names the thread that holds the lock to append, for take_patiently().
  class Writing {
   public:
    explicit Writing(std::atomic<std::uint64_t>& writer) noexcept : writer_(writer) {
      writer_.store(current_thread_number(), std::memory_order_relaxed);
    }
    ~Writing() { writer_.store(0, std::memory_order_relaxed); }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

   private:
    std::atomic<std::uint64_t>& writer_;
  };

  std::mutex mutex_;
  std::string bytes_;
  bool diverted_ = false;
  std::atomic<std::uint64_t> writer_{0};
};

// Why a check (or a thread it spawned) ended early: the failure message and its kind.
struct CheckFailure {
  std::string message;
  FailureKind kind = FailureKind::assertion;
};

// Told of the first late failure of each check, on the thread that failed, before that
// thread goes on, with what the check's threads have written since it ended (with capture
// on). A runner of --isolate sends it to the harness process at once, so that the failure
// outlives a runner that a later check ends without a word (_exit, SIGKILL).
class LateFailureListener {
 public:
  virtual void failed_late(const CheckDescriptor& check, const CheckFailure& failure,
                           std::string_view written) = 0;

 protected:
  LateFailureListener() = default;
  LateFailureListener(const LateFailureListener&) = default;
  LateFailureListener& operator=(const LateFailureListener&) = default;
  ~LateFailureListener() = default;
};

class CheckContext {
 public:
  // `check` is the harness's copy of the check's descriptor, which outlives the context, as
  // `late_failures` (null for none) outlives every thread the check starts with spawn().
  CheckContext(const CheckDescriptor& check, bool capture, LateFailureListener* late_failures)
      : check_(check), late_failures_(late_failures) {
    if (capture) capture_ = std::make_unique<CaptureBuffer>();
  }

  [[nodiscard]] const CheckDescriptor& check() const noexcept { return check_; }
  [[nodiscard]] std::string_view name() const noexcept { return check_.name; }
  // Null when output capture is off.
  [[nodiscard]] CaptureBuffer* capture() const noexcept { return capture_.get(); }
  // Whether the check's descriptor expects it to fail; such failures are not the ones the
  // stack-trace hint is meant for.
  [[nodiscard]] bool expects_failure() const noexcept {
    return check_.expected_failure.kind != ExpectedFailure::Kind::none;
  }

  // A failure on a thread started with spawn(). Until the check ends the first one is kept
  // for it; after that the first one is kept as a late failure, for the report; once the
  // report has taken the late failure and output (take_late), a failure is told on
  // standard error at once and the process cannot end with status 0.
  void record_failure(CheckFailure failure);
  // Ends the check: the failure of one of its spawned threads, if any.
  [[nodiscard]] std::optional<CheckFailure> take_failure();
  // A skip() on a thread started with spawn(); the first one is kept. A failure wins.
  void record_skip(std::string reason);
  [[nodiscard]] std::optional<std::string> take_skip();

  // Takes the check's own output from the capture (nothing with capture off or when it is
  // empty): what comes in it from now on is late output.
  [[nodiscard]] std::string take_own_output();
  // Whether a spawned thread has failed or written since the check ended. The harness's
  // thread asks when it finishes the check, which it keeps for the late report then even
  // if no thread still holds the context.
  [[nodiscard]] bool has_late_news();

  // What the check's spawned threads did after it ended.
  struct Late {
    std::optional<CheckFailure> failure;
    std::string output;
  };
  [[nodiscard]] Late take_late();

 private:
  const CheckDescriptor& check_;
  LateFailureListener* late_failures_;
  std::unique_ptr<CaptureBuffer> capture_;
  enum class Stage { running, ended, reported };
  std::mutex mutex_;
  Stage stage_ = Stage::running;
  bool own_output_taken_ = false;
  std::optional<CheckFailure> failure_;  // on time, or late once the check has ended
  std::optional<std::string> skip_;
};

// Whether a thread started with spawn() failed after the report had taken its check's late
// failures. After this call such a failure ends the process with status 101 at once; the
// harness calls it when it is about to return to a program whose run passed.
[[nodiscard]] bool close_late_failures() noexcept;

// The capture buffer of the calling thread's check; null when the thread works for no
// check or capture is off. Read on every captured write, so it is a plain pointer.
[[nodiscard]] CaptureBuffer* current_capture() noexcept;

// The calling thread's check context (null outside a check).
[[nodiscard]] const std::shared_ptr<CheckContext>& current_context() noexcept;

// The name shown for the calling thread in failure texts: its check's name, or
// "<unnamed>" for a thread that works for no check.
[[nodiscard]] std::string_view current_thread_label() noexcept;

[[nodiscard]] std::uint64_t allocate_thread_number() noexcept;
void claim_main_thread_number() noexcept;

// Marks the calling thread, made by the harness to run `check`, as that check's own thread
// with number `thread_number`, for the rest of its life: what the thread does on its way
// out (its thread-local destructors) is still the check's, after its binding has gone.
void claim_check_thread(const CheckDescriptor& check, std::uint64_t thread_number) noexcept;
// The check the calling thread was made for, null on any other thread. A plain read of
// trivially destructible thread-local data: safe in a signal handler on an exiting thread.
[[nodiscard]] const CheckDescriptor* current_own_check() noexcept;

// Binds the calling thread to a check for the binding's lifetime, then restores what was
// bound before.
class ThreadBinding {
 public:
  ThreadBinding(std::shared_ptr<CheckContext> context, std::uint64_t thread_number) noexcept;
  ~ThreadBinding();
  ThreadBinding(const ThreadBinding&) = delete;
  ThreadBinding& operator=(const ThreadBinding&) = delete;

 private:
  std::shared_ptr<CheckContext> context_;
  const std::shared_ptr<CheckContext>* previous_context_;
  CaptureBuffer* previous_capture_;
  std::uint64_t previous_number_;
};

}  // namespace quorl_test::detail
