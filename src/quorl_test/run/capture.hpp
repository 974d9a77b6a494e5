// Per-check output capture. While a CaptureInstallation lives, std::cout, std::cerr,
// std::clog and the C streams stdout/stderr send each write to the capture buffer of the
// writing thread's check, or on to the original stream when the thread works for no check.
// Install it on the harness's thread before any check thread starts, and let it go only
// after every check thread has ended.
#pragma once

#include <cstdio>
#include <memory>
#include <streambuf>

namespace quorl_test::detail {

class CaptureInstallation {
 public:
  CaptureInstallation();
  ~CaptureInstallation();
  CaptureInstallation(const CaptureInstallation&) = delete;
  CaptureInstallation& operator=(const CaptureInstallation&) = delete;

 private:
  class Dispatch;
  std::FILE* original_stdout_;
  std::FILE* original_stderr_;
  std::FILE* dispatch_stdout_ = nullptr;
  std::FILE* dispatch_stderr_ = nullptr;
  std::unique_ptr<Dispatch> cout_;
  std::unique_ptr<Dispatch> cerr_;
  std::unique_ptr<Dispatch> clog_;
};

}  // namespace quorl_test::detail
