// Output capture through a dispatching std::streambuf for the C++ standard streams and
// unbuffered fopencookie() streams in place of stdout/stderr for C stdio. Both decide per
// write, on the writing thread, where the bytes go; neither buffers, so no byte can end up
// in another check's buffer.
#include "quorl_test/run/capture.hpp"

#include <fcntl.h>
#include <stdio.h>  // fopencookie, flockfile
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string_view>

#include "quorl_test/run/context.hpp"
#include "quorl_test/run/stream_descriptor.hpp"

namespace quorl_test::detail {

class CaptureInstallation::Dispatch : public std::streambuf {
 public:
  explicit Dispatch(std::ostream& stream) : stream_(stream), original_(stream.rdbuf()) {
    stream_.rdbuf(this);
  }
  // A stream whose buffer something else replaced during the run keeps that buffer: it is
  // what the program asked for last (a check's rdbuf() swap left in place, or the library's
  // own buffers installed by std::ios::sync_with_stdio(false), which also destroys the
  // buffer this one passed uncaptured writes on to).
  ~Dispatch() override {
    if (stream_.rdbuf() == this) stream_.rdbuf(original_);
  }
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

// An unbuffered stream that dispatches each write, answers fileno() with `descriptor` and
// can be reopened by freopen(), which makes it a file stream on that descriptor.
std::FILE* open_dispatch(std::FILE* original, int descriptor) {
  cookie_io_functions_t functions{};
  functions.write = &dispatch_write;
  std::FILE* stream = fopencookie(original, "w", functions);
  if (stream == nullptr) return nullptr;
  std::setvbuf(stream, nullptr, _IONBF, 0);
  set_stream_descriptor(stream, descriptor);
  allow_reopen(stream);
  return stream;
}

}  // namespace

// stdout or stderr for the time of the run. The dispatching stream is never closed: the
// program may keep the pointer it read from stdout (the C++ library does, when a check
// calls std::ios::sync_with_stdio(false), and writes through it until the process ends).
// After the run it passes every write on to the original stream.
class CaptureInstallation::CStream {
 public:
  explicit CStream(std::FILE*& variable) : variable_(variable), original_(variable) {
    std::fflush(original_);
    descriptor_ = fileno(original_);
    dispatch_ = open_dispatch(original_, descriptor_);
    if (dispatch_ == nullptr) return;
    if (descriptor_ >= 0 && stream_descriptors_settable()) {
      descriptor_flags_ = ::fcntl(descriptor_, F_GETFD);
      harness_copy_ = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 3);
    }
    if (harness_copy_ >= 0) {
      flockfile(original_);
      set_stream_descriptor(original_, harness_copy_);
      funlockfile(original_);
    }
    variable_ = dispatch_;
  }

  ~CStream() {
    if (dispatch_ == nullptr) return;
    // A check that reopened the stream may have left bytes in its buffer, bound for its file.
    std::fflush(dispatch_);
    variable_ = original_;
    if (harness_copy_ < 0) return;
    flockfile(original_);
    std::fflush(original_);
    set_stream_descriptor(original_, descriptor_);
    funlockfile(original_);
    // Put the original file back on the descriptor, in case a check replaced it; when none
    // did, this replaces it with itself.
    while (::dup2(harness_copy_, descriptor_) < 0 && (errno == EINTR || errno == EBUSY)) {
    }
    if (descriptor_flags_ > 0) ::fcntl(descriptor_, F_SETFD, descriptor_flags_);
    ::close(harness_copy_);
  }

  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

 private:
  std::FILE*& variable_;  // stdout or stderr itself
  std::FILE* original_;
  std::FILE* dispatch_ = nullptr;
  int descriptor_ = -1;        // the original's descriptor, 1 or 2 as a rule
  int descriptor_flags_ = -1;  // its FD_CLOEXEC, restored with it
  int harness_copy_ = -1;      // where the original writes meanwhile
};

CaptureInstallation::CaptureInstallation() {
  std::cout.flush();
  stdout_ = std::make_unique<CStream>(stdout);
  stderr_ = std::make_unique<CStream>(stderr);
  cout_ = std::make_unique<Dispatch>(std::cout);
  cerr_ = std::make_unique<Dispatch>(std::cerr);
  clog_ = std::make_unique<Dispatch>(std::clog);
}

CaptureInstallation::~CaptureInstallation() {
  clog_.reset();
  cerr_.reset();
  cout_.reset();
  stderr_.reset();
  stdout_.reset();
}

}  // namespace quorl_test::detail
