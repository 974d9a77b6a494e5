// Where reports go: a byte sink that keeps its first failure. A write after a failed one
// does nothing, so a reporter writes its lines without testing each, and whoever drives
// it asks status() once per event. The real sink writes to the process's original
// standard output and flushes after every write, so a full disk or a closed pipe is seen
// at once and the report is never held back.
#pragma once

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

namespace quorl_test::detail {

// A failed write; `code` is the errno value.
struct OutputError {
  int code;
  [[nodiscard]] std::string message() const;
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes all of `bytes`, or records why not; nothing once a write has failed.
  void write(std::string_view bytes) {
    if (status_) status_ = put(bytes);
  }
  // The first failed write, if any.
  [[nodiscard]] const std::expected<void, OutputError>& status() const noexcept { return status_; }

 protected:
  virtual std::expected<void, OutputError> put(std::string_view bytes) = 0;

 private:
  std::expected<void, OutputError> status_;
};

class FileSink final : public OutputSink {
 public:
  explicit FileSink(std::FILE* stream) noexcept : stream_(stream) {}

 private:
  std::expected<void, OutputError> put(std::string_view bytes) override;
  std::FILE* stream_;
};

// Collects the bytes, for tests and for texts assembled before they are written.
class StringSink final : public OutputSink {
 public:
  std::string text;

 private:
  std::expected<void, OutputError> put(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
};

}  // namespace quorl_test::detail
