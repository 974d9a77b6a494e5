// The report's output sinks.
#include "quorl_test/io/output_sink.hpp"

#include <cerrno>
#include <cstring>

namespace quorl_test::detail {

std::string OutputError::message() const { return std::strerror(code); }

std::string report_write_error(const OutputError& error) {
  return "io error when listing tests: " + error.message();
}

std::expected<void, OutputError> FileSink::put(std::string_view bytes) {
  // A value left by an earlier call would otherwise pass for this write's reason.
  errno = 0;
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream_);
  if (written != bytes.size() || std::fflush(stream_) != 0) {
    // EIO stands in when the failure set no errno, so the code is never 0.
    const int code = errno != 0 ? errno : EIO;
    // The stream's error flag stays set until cleared; a retrying sink writes to it again.
    std::clearerr(stream_);
    return std::unexpected(OutputError{code});
  }
  return {};
}

}  // namespace quorl_test::detail
