// Events as frames: a kind byte, the payload's length, the payload. Numbers are 8 bytes in
// the machine's order (both ends are the same program on the same machine), texts their
// length and bytes, an optional text a byte that says whether it is there. Captured output
// comes last in its frame, so that a large one is written without a copy.
#include "quorl_test/isolate/event_stream.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quorl_test/isolate/stream_flush.hpp"
#include "quorl_test/run/abnormal_end.hpp"
#include "quorl_test/run/failure.hpp"

namespace quorl_test::detail {
namespace {

// Gathered events are written once this much has gathered, and captured output at least
// this large goes to the pipe without being copied into the buffer.
constexpr std::size_t flush_size = std::size_t{64} << 10;
constexpr std::size_t frame_header = 1 + sizeof(std::uint64_t);
constexpr int runner_failure_status = 101;
// How often a start that waits for its acknowledgement looks whether the runner's run has
// ended abnormally meanwhile (a crash beside it, an interrupt).
constexpr int acknowledgement_poll_milliseconds = 10;

// The small fields of a frame.
struct Fields {
  std::string bytes;
  void number(std::uint64_t value) {
    char raw[sizeof value];  // NOLINT(*-avoid-c-arrays): the bytes of one number
    std::memcpy(raw, &value, sizeof value);
    bytes.append(raw, sizeof value);
  }
  void text(std::string_view value) {
    number(value.size());
    bytes.append(value);
  }
  void optional(const std::optional<std::string>& value) {
    bytes.push_back(value ? '\1' : '\0');
    if (value) text(*value);
  }
};

// Reads the fields of one payload.
class FieldReader {
 public:
  explicit FieldReader(std::string_view payload) noexcept : rest_(payload) {}
  bool number(std::uint64_t& value) noexcept {
    if (rest_.size() < sizeof value) return false;
    std::memcpy(&value, rest_.data(), sizeof value);
    rest_.remove_prefix(sizeof value);
    return true;
  }
  bool byte(std::uint8_t& value) noexcept {
    if (rest_.empty()) return false;
    value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return true;
  }
  bool text(std::string& value) {
    std::uint64_t size = 0;
    if (!number(size) || size > rest_.size()) return false;
    value.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }
  bool optional(std::optional<std::string>& value) {
    std::uint8_t present = 0;
    if (!byte(present) || present > 1) return false;
    if (present == 0) return true;
    return text(value.emplace());
  }
  [[nodiscard]] bool done() const noexcept { return rest_.empty(); }

 private:
  std::string_view rest_;
};

template <class E>
bool enum_value(std::uint8_t raw, E last, E& value) {
  if (raw > static_cast<std::uint8_t>(last)) return false;
  value = static_cast<E>(raw);
  return true;
}

bool hint_place(FieldReader& fields, HintPlace& place) {
  std::uint8_t raw = 0;
  return fields.byte(raw) && enum_value(raw, HintPlace::outside_any_report, place);
}

}  // namespace

std::size_t EventWriter::position(const CheckDescriptor* check) const {
  const auto found = positions_.find(check);
  return found != positions_.end() ? found->second : positions_.size();
}

void EventWriter::begin(EventKind kind, std::size_t payload) {
  buffer_.push_back(static_cast<char>(kind));
  Fields size;
  size.number(payload);
  buffer_.append(size.bytes);
}

void EventWriter::write_out(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // A check closed the descriptor, or the harness process is gone and nobody is left
      // to report to.
      if (errno == EBADF && pipe_closed_ != nullptr) pipe_closed_->store(true);
      _exit(runner_failure_status);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<std::chrono::steady_clock::time_point> EventWriter::before_wait() {
  const std::lock_guard lock(writing_);
  if (buffer_.empty()) return std::nullopt;
  constexpr auto gathering = std::chrono::milliseconds(10);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_write_ >= gathering) {
    flush_held();
    return std::nullopt;
  }
  return last_write_ + gathering;
}

void EventWriter::flush() {
  const std::lock_guard lock(writing_);
  flush_held();
}

void EventWriter::flush_held() {
  if (buffer_.empty()) return;
  write_out(buffer_);
  buffer_.clear();
  last_write_ = std::chrono::steady_clock::now();
}

void EventWriter::check_started(const CheckDescriptor& check) {
  Fields fields;
  fields.number(position(&check));
  {
    const std::lock_guard lock(writing_);
    begin(EventKind::check_started, fields.bytes.size());
    buffer_.append(fields.bytes);
    if (announce_starts_ || buffer_.size() >= flush_size) flush_held();
  }
  if (announce_starts_ && acknowledgements_ >= 0) {
    ++announced_;
    await_acknowledgements();
  }
}

void EventWriter::await_acknowledgements() {
  while (acknowledged_ < announced_ && !abnormal_end_recorded()) {
    pollfd watched{acknowledgements_, POLLIN, 0};
    const int ready = poll(&watched, 1, acknowledgement_poll_milliseconds);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char bytes[16];  // NOLINT(*-avoid-c-arrays): a few bytes read at once
    const std::size_t owed = std::min<std::uint64_t>(sizeof bytes, announced_ - acknowledged_);
    const ssize_t got = ::read(acknowledgements_, bytes, owed);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    acknowledged_ += static_cast<std::uint64_t>(got);
  }
  // Ended by the harness process, or closed by a check: the starts go on without waiting.
  if (acknowledged_ < announced_ && !abnormal_end_recorded()) acknowledgements_ = -1;
}

void EventWriter::check_long_running(const CheckDescriptor& check) {
  Fields fields;
  fields.number(position(&check));
  const std::lock_guard lock(writing_);
  begin(EventKind::check_long_running, fields.bytes.size());
  buffer_.append(fields.bytes);
}

void EventWriter::put_captured(std::string_view captured) {
  Fields size;
  size.number(captured.size());
  buffer_.append(size.bytes);
  if (captured.size() < flush_size) {
    buffer_.append(captured);
    return;
  }
  flush_held();
  write_out(captured);
  last_write_ = std::chrono::steady_clock::now();
}

void EventWriter::check_finished(const CheckEnd& end) {
  if (end.outcome == Outcome::crashed) sent_crash_ = true;
  if (uncaptured_) flush_standard_streams();
  Fields fields;
  fields.number(position(end.check));
  fields.bytes.push_back(static_cast<char>(end.outcome));
  fields.bytes.push_back(static_cast<char>(end.failure_kind));
  fields.bytes.push_back(static_cast<char>(backtrace_hint_place_for(*end.check)));
  fields.number(static_cast<std::uint64_t>(end.duration.count()));
  fields.optional(end.failure_message);
  fields.optional(end.skip_reason);
  const std::lock_guard lock(writing_);
  begin(EventKind::check_finished, fields.bytes.size() + sizeof(std::uint64_t) + end.captured.size());
  buffer_.append(fields.bytes);
  put_captured(end.captured);
  if (buffer_.size() >= flush_size) flush_held();
}

void EventWriter::stopped_at_time_limit() {
  RunnerEnd end;
  end.at_time_limit = true;
  {
    const std::lock_guard lock(writing_);
    put_end(end);
    flush_held();
    ended_ = true;
  }
  // The harness process ends this runner now; nothing more starts here meanwhile.
  for (;;) pause();
}

void EventWriter::check_late(const LateEnd& late) {
  Fields fields;
  fields.number(position(late.check));
  fields.bytes.push_back(static_cast<char>(late.reported));
  fields.bytes.push_back(static_cast<char>(late.failure_kind));
  fields.bytes.push_back(static_cast<char>(backtrace_hint_place_for(*late.check)));
  fields.optional(late.failure_message);
  const std::lock_guard lock(writing_);
  begin(EventKind::check_late, fields.bytes.size() + sizeof(std::uint64_t) + late.captured.size());
  buffer_.append(fields.bytes);
  put_captured(late.captured);
  if (buffer_.size() >= flush_size) flush_held();
}

void EventWriter::failed_late(const CheckDescriptor& check, const CheckFailure& failure,
                              std::string_view written) {
  // A process that a thread of a check forked is not the runner: its failures stay its own.
  if (getpid() != runner_pid_) return;
  Fields fields;
  fields.number(position(&check));
  fields.bytes.push_back(static_cast<char>(failure.kind));
  fields.bytes.push_back(static_cast<char>(backtrace_hint_place_for(check)));
  fields.text(failure.message);
  fields.text(written);
  std::string frame(1, static_cast<char>(EventKind::check_failed_late));
  Fields size;
  size.number(fields.bytes.size());
  frame.append(size.bytes);
  frame.append(fields.bytes);
  const std::lock_guard lock(writing_);
  // After the runner's last event its late reports have gone, this failure with them.
  if (ended_) return;
  // What the scheduler has gathered goes first: the check's own report among it.
  flush_held();
  write_out(frame);
  last_write_ = std::chrono::steady_clock::now();
}

void EventWriter::run_finished(const RunEnd&) {}

void EventWriter::runner_ended(const RunnerEnd& end, bool clean_end) {
  // The runner ends with _exit(): what its checks left in the buffers of the standard
  // streams goes now, before the last event, after which the harness process may end.
  flush_standard_streams();
  {
    const std::lock_guard lock(writing_);
    put_end(end);
    flush_held();
    ended_ = true;
  }
  if (!clean_end) return;
  // Every other stream now, as exit() flushes them, and then one byte more, which the
  // harness process waits for (a short while) before it ends: fflush(nullptr) waits for the
  // lock of each stream, and a thread blocked in a read of one (a reader of standard input
  // that a check left behind) holds it for good. Such a runner is ended then, and the
  // streams before the held one in the C library's list are flushed all the same.
  std::fflush(nullptr);
  const char flushed = 0;
  const std::lock_guard lock(writing_);
  while (::write(fd_, &flushed, 1) < 0 && errno == EINTR) {
  }
}

void EventWriter::put_end(const RunnerEnd& end) {
  Fields fields;
  fields.bytes.push_back(end.cut_short ? '\1' : '\0');
  fields.bytes.push_back(end.at_time_limit ? '\1' : '\0');
  fields.number(static_cast<std::uint64_t>(end.interrupt_signal));
  fields.optional(end.unowned_end);
  begin(EventKind::run_finished, fields.bytes.size());
  buffer_.append(fields.bytes);
}

void EventWriter::error(std::string_view message) {
  Fields fields;
  fields.text(message);
  const std::lock_guard lock(writing_);
  begin(EventKind::error, fields.bytes.size());
  buffer_.append(fields.bytes);
  flush_held();
  ended_ = true;
}

std::expected<std::optional<Event>, std::string> EventReader::next(
    std::span<const CheckDescriptor* const> checks) {
  const std::string_view unread = std::string_view(pending_).substr(read_);
  if (unread.size() < frame_header) return std::optional<Event>();
  std::uint64_t size = 0;
  std::memcpy(&size, unread.data() + 1, sizeof size);
  if (unread.size() - frame_header < size) return std::optional<Event>();
  const auto malformed = [] {
    return std::unexpected(std::string("a runner process sent a malformed event"));
  };
  Event event;
  if (!enum_value(static_cast<std::uint8_t>(unread[0]), EventKind::error, event.kind) ||
      event.kind < EventKind::check_started) {
    return malformed();
  }
  FieldReader fields(unread.substr(frame_header, size));
  const auto check_at = [&](std::uint64_t position) -> const CheckDescriptor* {
    return position < checks.size() ? checks[position] : nullptr;
  };
  std::uint64_t number = 0;
  std::uint8_t outcome = 0;
  std::uint8_t kind = 0;
  std::uint8_t flag = 0;
  std::string captured;
  bool good = true;
  switch (event.kind) {
    case EventKind::check_started:
    case EventKind::check_long_running:
      good = fields.number(number) && check_at(number) != nullptr;
      event.position = number;
      break;
    case EventKind::check_finished:
      good = fields.number(number) && (event.end.check = check_at(number)) != nullptr &&
             fields.byte(outcome) && enum_value(outcome, last_outcome, event.end.outcome) &&
             fields.byte(kind) && enum_value(kind, last_failure_kind, event.end.failure_kind) &&
             hint_place(fields, event.hint);
      event.position = number;
      good = good && fields.number(number) && fields.optional(event.end.failure_message) &&
             fields.optional(event.end.skip_reason) && fields.text(captured);
      event.end.duration = std::chrono::nanoseconds(static_cast<std::int64_t>(number));
      event.end.captured = std::move(captured);
      break;
    case EventKind::check_late:
      good = fields.number(number) && (event.late.check = check_at(number)) != nullptr &&
             fields.byte(outcome) && enum_value(outcome, last_outcome, event.late.reported) &&
             fields.byte(kind) && enum_value(kind, last_failure_kind, event.late.failure_kind) &&
             hint_place(fields, event.hint) && fields.optional(event.late.failure_message) &&
             fields.text(captured);
      event.position = number;
      event.late.captured = std::move(captured);
      break;
    case EventKind::check_failed_late:
      good = fields.number(number) && (event.late.check = check_at(number)) != nullptr && fields.byte(kind) &&
             enum_value(kind, last_failure_kind, event.late.failure_kind) && hint_place(fields, event.hint) &&
             fields.text(event.late.failure_message.emplace()) && fields.text(captured);
      event.position = number;
      event.late.captured = std::move(captured);
      break;
    case EventKind::run_finished:
      good = fields.byte(flag) && flag <= 1;
      event.runner_end.cut_short = flag == 1;
      good = good && fields.byte(flag) && flag <= 1 && fields.number(number) &&
             fields.optional(event.runner_end.unowned_end);
      event.runner_end.at_time_limit = flag == 1;
      event.runner_end.interrupt_signal = static_cast<int>(number);
      break;
    case EventKind::error:
      good = fields.text(event.message);
      break;
  }
  if (!good || !fields.done()) return malformed();
  read_ += frame_header + size;
  if (read_ == pending_.size()) {
    pending_.clear();
    read_ = 0;
  } else if (read_ >= flush_size && read_ * 2 >= pending_.size()) {
    pending_.erase(0, read_);
    read_ = 0;
  }
  return std::optional<Event>(std::move(event));
}

}  // namespace quorl_test::detail
