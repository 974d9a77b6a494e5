// Threads whose only work is creating check threads. Creating a thread costs the creating
// thread far more than anything else the harness does per check, and the kernel creates
// threads for different creators side by side; so once the first checks run, the harness's
// thread hands each creation to a launcher and goes on with the report. A launcher runs no
// check code, so a thread it creates inherits what a thread the harness creates would (the
// signal mask, the floating-point environment, the CPU affinity and scheduling, a check's
// seccomp filter), never what a check left on its own thread.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace quorl_test::detail {

class ThreadLauncher {
 public:
  using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // What a launcher does with one creation. `failed` gets `argument` and the error number when
  // the thread could not be created; a created thread is never joined through the launcher.
  struct Request {
    CreateThread create;
    const pthread_attr_t* attributes;
    void* (*start)(void*);
    void* argument;
    void (*failed)(void* argument, int error);
  };

  // At most `most_threads` launcher threads, made when a request finds none idle.
  explicit ThreadLauncher(std::size_t most_threads) noexcept;
  // Stops the launchers (see stop()); a launcher left after an abnormal end is never destroyed.
  ~ThreadLauncher();
  ThreadLauncher(const ThreadLauncher&) = delete;
  ThreadLauncher& operator=(const ThreadLauncher&) = delete;

  // Hands the request to a launcher thread; launch(), stop() and abandon() are for one
  // thread, the one that owns the launcher. False when there is none and none can be made:
  // then the caller creates the thread itself.
  [[nodiscard]] bool launch(const Request& request);
  // No further launch() until stop(): the launchers end once they have carried out the
  // requests handed over. Does not wait for them.
  void close() noexcept;
  // close(), then waits for the launcher threads to end. A later launch() starts them anew.
  void stop() noexcept;
  // Drops the requests no launcher has taken yet, without failing them, and closes; for a
  // run that ends abnormally, whose checks not started must stay so. Does not wait either:
  // a launcher may be held up by a lock that a crashed thread holds.
  void abandon() noexcept;

 private:
  static void* launcher_main(void* argument);
  void serve();

  std::size_t most_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> requests_;
  std::vector<pthread_t> threads_;  // the caller's thread alone uses it
  std::size_t waiting_ = 0;         // launchers asleep for lack of a request
  std::size_t wakes_ = 0;           // of those, the ones woken and not yet up
  bool stopping_ = false;
};

}  // namespace quorl_test::detail
