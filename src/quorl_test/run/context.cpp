// Thread-local binding of threads to the check they work for.
#include "quorl_test/run/context.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "quorl_test/run/failure.hpp"

namespace quorl_test::detail {
namespace {

// Trivially destructible, so that a thread neither registers a destructor for it nor
// allocates anything on its first use.
struct ThreadState {
  const std::shared_ptr<CheckContext>* context = nullptr;  // owned by the innermost binding
  CaptureBuffer* capture = nullptr;  // (*context)->capture(), cached for the write paths
  std::uint64_t number = 0;
  const CheckDescriptor* own_check = nullptr;  // the check this thread was made for, if any
};
const std::shared_ptr<CheckContext> no_context;

thread_local ThreadState this_thread;
std::atomic<bool> failed_after_report{false};
std::atomic<bool> late_failures_closed{false};
std::atomic<std::uint64_t> next_number{2};  // 1 belongs to the harness's own thread

}  // namespace

void write_to_standard_error(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void CheckContext::record_failure(CheckFailure failure) {
  std::unique_lock lock(mutex_);
  if (stage_ != Stage::reported) {
    if (failure_) return;
    const bool late = stage_ == Stage::ended;
    LateFailureListener* const listener = late ? late_failures_ : nullptr;
    if (listener == nullptr) {
      failure_ = std::move(failure);
      return;
    }
    failure_ = failure;
    // Until the check's own output has been taken, the capture holds that too: the failure's
    // text then goes with the check's report.
    const bool late_output_apart = own_output_taken_;
    lock.unlock();
    listener->failed_late(check_, failure, capture_ && late_output_apart ? capture_->copy() : std::string());
    return;
  }
  write_to_standard_error("error: " + late_failure_message(name(), LateThread::spawned, failure.message) +
                          "\n");
  failed_after_report.store(true);
  if (late_failures_closed.load()) {
    // The program has gone on with its own work: end it, with what it has written so far.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(101);
  }
}

std::optional<CheckFailure> CheckContext::take_failure() {
  const std::lock_guard lock(mutex_);
  stage_ = Stage::ended;
  return std::exchange(failure_, std::nullopt);
}

void CheckContext::record_skip(std::string reason) {
  const std::lock_guard lock(mutex_);
  if (!skip_) skip_ = std::move(reason);
}

std::optional<std::string> CheckContext::take_skip() {
  const std::lock_guard lock(mutex_);
  return std::exchange(skip_, std::nullopt);
}

std::string CheckContext::take_own_output() {
  // One hold of the lock: a failure recorded meanwhile sees the capture either whole, the
  // check's own output in it, or with late output alone.
  const std::lock_guard lock(mutex_);
  own_output_taken_ = true;
  if (!capture_ || capture_->empty()) return {};
  return capture_->take();
}

bool CheckContext::has_late_news() {
  const std::lock_guard lock(mutex_);
  return failure_.has_value() || (capture_ && !capture_->empty());
}

CheckContext::Late CheckContext::take_late() {
  Late late;
  const std::lock_guard lock(mutex_);
  stage_ = Stage::reported;
  late.failure = std::exchange(failure_, std::nullopt);
  if (capture_) late.output = capture_->take_and_divert();
  return late;
}

bool close_late_failures() noexcept {
  late_failures_closed.store(true);
  return failed_after_report.load();
}

CaptureBuffer* current_capture() noexcept { return this_thread.capture; }

const std::shared_ptr<CheckContext>& current_context() noexcept {
  return this_thread.context != nullptr ? *this_thread.context : no_context;
}

std::string_view current_thread_label() noexcept {
  const auto& context = current_context();
  return context ? context->name() : std::string_view("<unnamed>");
}

std::uint64_t allocate_thread_number() noexcept {
  return next_number.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t current_thread_number() noexcept {
  if (this_thread.number == 0) this_thread.number = allocate_thread_number();
  return this_thread.number;
}

void claim_main_thread_number() noexcept {
  if (this_thread.number == 0) this_thread.number = 1;
}

void claim_check_thread(const CheckDescriptor& check, std::uint64_t thread_number) noexcept {
  this_thread.own_check = &check;
  this_thread.number = thread_number;
}

const CheckDescriptor* current_own_check() noexcept { return this_thread.own_check; }

ThreadBinding::ThreadBinding(std::shared_ptr<CheckContext> context, std::uint64_t thread_number) noexcept
    : context_(std::move(context)),
      previous_context_(std::exchange(this_thread.context, &context_)),
      previous_capture_(std::exchange(this_thread.capture, context_ ? context_->capture() : nullptr)),
      previous_number_(std::exchange(this_thread.number, thread_number)) {}

ThreadBinding::~ThreadBinding() {
  this_thread.context = previous_context_;
  this_thread.capture = previous_capture_;
  this_thread.number = previous_number_;
}

}  // namespace quorl_test::detail
