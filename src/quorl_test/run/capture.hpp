// Per-check output capture. While a CaptureInstallation lives, std::cout, std::cerr,
// std::clog and the C streams stdout/stderr send each write to the capture buffer of the
// writing thread's check, or on to the original stream when the thread works for no check.
// The replacement C streams answer fileno() with the original descriptors (1 and 2), and
// the original streams, to which the harness writes its report and messages, write through
// private duplicates of those descriptors meanwhile, so that a check that reopens stdout or
// stderr (freopen) or points descriptor 1 or 2 elsewhere moves neither. Install it on the
// harness's thread before any check thread starts, and let it go only after every check
// thread has ended.
#pragma once

#include <memory>

namespace quorl_test::detail {

class CaptureInstallation {
 public:
  CaptureInstallation();
  ~CaptureInstallation();
  CaptureInstallation(const CaptureInstallation&) = delete;
  CaptureInstallation& operator=(const CaptureInstallation&) = delete;

 private:
  class Dispatch;
  class CStream;
  std::unique_ptr<CStream> stdout_;
  std::unique_ptr<CStream> stderr_;
  std::unique_ptr<Dispatch> cout_;
  std::unique_ptr<Dispatch> cerr_;
  std::unique_ptr<Dispatch> clog_;
};

}  // namespace quorl_test::detail
