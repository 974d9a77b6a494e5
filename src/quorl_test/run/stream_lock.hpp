// The lock of a C stream, taken so that the wait ends after a crash or an exit: the
// thread that holds it may then be parked for good (a check that crashed inside a write to
// standard output), and the harness's thread must still finish the report.
#pragma once

#include <chrono>
#include <cstdio>

namespace quorl_test::detail {

// Holds the lock of `stream` (the one flockfile takes) while the object lives, if it could
// be had: it waits for the lock however long that takes until a thread is parked (see
// thread_parked()), and from then on gives up after `patience`.
class PatientStreamLock {
 public:
  explicit PatientStreamLock(std::FILE* stream,
                             std::chrono::milliseconds patience = std::chrono::milliseconds(200)) noexcept;
  ~PatientStreamLock();
  PatientStreamLock(const PatientStreamLock&) = delete;
  PatientStreamLock& operator=(const PatientStreamLock&) = delete;

  [[nodiscard]] bool owns_lock() const noexcept { return owned_; }

 private:
  std::FILE* stream_;
  bool owned_ = false;
};

}  // namespace quorl_test::detail
