// The launcher threads: each takes the oldest request, creates its thread and looks for the
// next; asleep while there is none.
#include "quorl_test/run/thread_launcher.hpp"

namespace quorl_test::detail {

ThreadLauncher::ThreadLauncher(std::size_t most_threads) noexcept : most_threads_(most_threads) {}

ThreadLauncher::~ThreadLauncher() { stop(); }

bool ThreadLauncher::launch(const Request& request) {
  {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    if (waiting_ > wakes_) {
      ++wakes_;
      lock.unlock();
      wake_.notify_one();
      return true;
    }
  }
  // Every launcher is busy: one more if allowed, else the request waits for the first that
  // is done. Only the caller's thread touches threads_.
  if (threads_.size() < most_threads_) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &launcher_main, this) == 0) {
      threads_.push_back(thread);
      return true;
    }
  }
  if (!threads_.empty()) return true;
  // No launcher could have taken it.
  const std::lock_guard lock(mutex_);
  requests_.pop_back();
  return false;
}

void ThreadLauncher::close() noexcept {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void ThreadLauncher::stop() noexcept {
  close();
  for (const pthread_t thread : threads_) pthread_join(thread, nullptr);
  threads_.clear();
  const std::lock_guard lock(mutex_);
  stopping_ = false;
  waiting_ = 0;
  wakes_ = 0;
}

void ThreadLauncher::abandon() noexcept {
  {
    const std::lock_guard lock(mutex_);
    requests_.clear();
  }
  close();
}

void* ThreadLauncher::launcher_main(void* argument) {
  static_cast<ThreadLauncher*>(argument)->serve();
  return nullptr;
}

void ThreadLauncher::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (requests_.empty()) {
      if (stopping_) return;
      ++waiting_;
      wake_.wait(lock, [&] { return wakes_ > 0 || stopping_; });
      --waiting_;
      if (wakes_ > 0) --wakes_;
      continue;
    }
    const Request request = requests_.front();
    requests_.pop_front();
    lock.unlock();
    pthread_t thread;
    if (const int error = request.create(&thread, request.attributes, request.start, request.argument);
        error != 0) {
      request.failed(request.argument, error);
    }
    lock.lock();
  }
}

}  // namespace quorl_test::detail
