// Output capture through a dispatching std::streambuf for the C++ standard streams and
// unbuffered fopencookie() streams in place of stdout/stderr for C stdio. Both decide per
// write, on the writing thread, where the bytes go; neither buffers, so no byte can end up
// in another check's buffer.
#include "quorl_test/run/capture.hpp"

#include <stdio.h>  // fopencookie
#include <sys/types.h>

#include <cstdio>
#include <iostream>
#include <string_view>

#include "quorl_test/run/context.hpp"

namespace quorl_test::detail {

class CaptureInstallation::Dispatch : public std::streambuf {
 public:
  explicit Dispatch(std::ostream& stream) : stream_(stream), original_(stream.rdbuf()) {
    stream_.rdbuf(this);
  }
  ~Dispatch() override { stream_.rdbuf(original_); }
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

 protected:
  // No put area: every write arrives here at once, on the thread that makes it.
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (CaptureBuffer* capture = current_capture()) {
      capture->append(std::string_view(bytes, static_cast<std::size_t>(count)));
      return count;
    }
    return original_ != nullptr ? original_->sputn(bytes, count) : 0;
  }

  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

  int sync() override {
    if (current_capture() != nullptr || original_ == nullptr) return 0;
    return original_->pubsync();
  }

 private:
  std::ostream& stream_;
  std::streambuf* original_;
};

namespace {

ssize_t dispatch_write(void* cookie, const char* bytes, size_t count) {
  if (CaptureBuffer* capture = current_capture()) {
    capture->append(std::string_view(bytes, count));
    return static_cast<ssize_t>(count);
  }
  auto* original = static_cast<std::FILE*>(cookie);
  const std::size_t written = std::fwrite(bytes, 1, count, original);
  // Keep uncaptured output in step with the report, which is written to the same stream.
  if (std::fflush(original) != 0 || written != count) return -1;
  return static_cast<ssize_t>(count);
}

std::FILE* open_dispatch(std::FILE* original) {
  cookie_io_functions_t functions{};
  functions.write = &dispatch_write;
  std::FILE* stream = fopencookie(original, "w", functions);
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

}  // namespace

CaptureInstallation::CaptureInstallation() : original_stdout_(stdout), original_stderr_(stderr) {
  std::fflush(original_stdout_);
  std::fflush(original_stderr_);
  std::cout.flush();
  dispatch_stdout_ = open_dispatch(original_stdout_);
  dispatch_stderr_ = open_dispatch(original_stderr_);
  if (dispatch_stdout_ != nullptr) stdout = dispatch_stdout_;
  if (dispatch_stderr_ != nullptr) stderr = dispatch_stderr_;
  cout_ = std::make_unique<Dispatch>(std::cout);
  cerr_ = std::make_unique<Dispatch>(std::cerr);
  clog_ = std::make_unique<Dispatch>(std::clog);
}

CaptureInstallation::~CaptureInstallation() {
  clog_.reset();
  cerr_.reset();
  cout_.reset();
  stdout = original_stdout_;
  stderr = original_stderr_;
  if (dispatch_stdout_ != nullptr) std::fclose(dispatch_stdout_);
  if (dispatch_stderr_ != nullptr) std::fclose(dispatch_stderr_);
}

}  // namespace quorl_test::detail
