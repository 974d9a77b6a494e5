// Where reports go: a byte sink that fails loudly. The real one writes to the process's
// original standard output and flushes after every write, so a full disk or a closed pipe
// is seen at once and the report is never held back.
#pragma once

#include <cstdio>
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
  // Writes all of `bytes` or throws OutputError.
  virtual void write(std::string_view bytes) = 0;
};

class FileSink final : public OutputSink {
 public:
  explicit FileSink(std::FILE* stream) noexcept : stream_(stream) {}
  void write(std::string_view bytes) override;

 private:
  std::FILE* stream_;
};

// Collects the bytes, for tests and for texts assembled before they are written.
class StringSink final : public OutputSink {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

}  // namespace quorl_test::detail
