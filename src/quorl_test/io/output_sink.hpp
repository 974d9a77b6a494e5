// Where the harness writes: byte sinks that keep their first failure. The report's sink
// stops writing after it, so that a reporter writes its lines without testing each and
// whoever drives it asks status() once per event, and a report never has a hole in it; the
// sink of the harness's own messages keeps trying, since each message stands alone. The
// real sinks write to the process's original standard output or error and flush after
// every write, so a full disk or a closed pipe is seen at once and nothing is held back.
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

// The harness's message for a report it could not write: "io error when listing tests: "
// and the reason.
[[nodiscard]] std::string report_write_error(const OutputError& error);

enum class AfterFailure {
  stop,  // later writes do nothing: the report
  retry  // later writes are tried: messages and warnings
};

class OutputSink {
 public:
  explicit OutputSink(AfterFailure after_failure = AfterFailure::stop) noexcept
      : after_failure_(after_failure) {}
  virtual ~OutputSink() = default;
  // Writes all of `bytes`, or records why not; while gathering, keeps them for send().
  void write(std::string_view bytes) {
    if (!status_ && after_failure_ == AfterFailure::stop) return;
    if (gathering_) {
      gathered_.append(bytes);
      return;
    }
    auto written = put(bytes);
    if (status_ && !written) status_ = std::move(written);
  }
  // From here to send(), the writes go out as one: for a caller that reports a batch of
  // events at once, so that the batch costs one write, not one per line. A failure of the
  // batch shows in status() after send().
  void gather() noexcept { gathering_ = true; }
  void send() {
    gathering_ = false;
    if (gathered_.empty()) return;
    write(gathered_);
    std::string().swap(gathered_);  // a large batch keeps no memory after it
  }
  // The first failed write, if any.
  [[nodiscard]] const std::expected<void, OutputError>& status() const noexcept { return status_; }

 protected:
  virtual std::expected<void, OutputError> put(std::string_view bytes) = 0;

 private:
  AfterFailure after_failure_;
  std::expected<void, OutputError> status_;
  bool gathering_ = false;
  std::string gathered_;
};

// Hands one event to a reporter that writes to `out`, unless the run's report has already
// failed (`status`); the first failed write of `out` becomes that failure. What both the
// scheduler and the supervisor of an isolated run do for every event.
template <class Event>
void report_event(std::expected<void, std::string>& status, const OutputSink& out, Event&& event) {
  if (!status) return;
  event();
  if (const auto& written = out.status(); !written)
    status = std::unexpected(report_write_error(written.error()));
}

class FileSink final : public OutputSink {
 public:
  explicit FileSink(std::FILE* stream, AfterFailure after_failure = AfterFailure::stop) noexcept
      : OutputSink(after_failure), stream_(stream) {}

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
