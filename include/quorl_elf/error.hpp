// ElfError: the one error type of the quorl_elf core, and Result<T>, the value-or-error
// return type of every core operation. An error is built where a failure happens, moved
// unchanged to the caller that handles it, and rendered as text only on request.
//
//   quorl_elf::Result<std::uint32_t> parse_count(std::string_view text) {
//     if (text.empty()) return std::unexpected(quorl_elf::ElfError::tool("empty count"));
//     return static_cast<std::uint32_t>(text.size());
//   }
//
//   quorl_elf::Result<std::uint32_t> count = parse_count("");
//   if (!count) {
//     const quorl_elf::ElfError& error = count.error();
//     // error.kind() == quorl_elf::ErrorKind::Tool, error.message() == "empty count"
//     std::cerr << error << '\n';  // Tool("empty count")
//   }
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>

namespace quorl_elf {

// The kinds, in declaration order. Io, Object and Json carry error values of outside
// components (the OS, an object-file reader, a JSON reader); Tool and Link carry a message.
enum class ErrorKind { Io, Object, Json, Tool, Link };

// plain: `Link("msg")`; multi_line: `Link(` / four spaces + payload + `,` / `)`.
enum class DebugLayout { plain, multi_line };

class ElfError {
 public:
  static ElfError io(std::error_code code);
  // `static_message` must outlive every use of the error (a string literal, typically);
  // the error refers to it and owns nothing. A null pointer reads as the empty text.
  static ElfError object(const char* static_message) noexcept;
  static ElfError json(std::string description, std::uint64_t line, std::uint64_t column);
  static ElfError tool(std::string message);
  static ElfError link(std::string message);

  ElfError(const ElfError&) = delete;
  ElfError& operator=(const ElfError&) = delete;
  ElfError(ElfError&&) noexcept = default;
  ElfError& operator=(ElfError&&) noexcept = default;
  ~ElfError() = default;

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }

  // The message text: Tool and Link messages, the Object reader's text, the Json
  // description. Empty for Io (see io_code()). Valid while the error lives.
  [[nodiscard]] std::string_view message() const noexcept;
  // The I/O error value of an Io error; a default (success) code for the other kinds.
  [[nodiscard]] std::error_code io_code() const noexcept { return code_; }
  // Where a JSON reader stopped; 0 for the other kinds.
  [[nodiscard]] std::uint64_t json_line() const noexcept { return line_; }
  [[nodiscard]] std::uint64_t json_column() const noexcept { return column_; }

 private:
  explicit ElfError(ErrorKind kind) noexcept : kind_(kind) {}

  ErrorKind kind_;
  std::string text_;                   // owned text: Json description, Tool or Link message
  const char* static_text_ = nullptr;  // Object: borrowed, lives for the whole run
  std::error_code code_{};             // Io
  std::uint64_t line_ = 0;             // Json
  std::uint64_t column_ = 0;           // Json
};

template <class T>
using Result = std::expected<T, ElfError>;

// Plain-layout debug rendering, e.g. `Link("relocation outside section")`. A failing sink
// stops the rendering; the failure is left in the stream's state.
std::ostream& operator<<(std::ostream& sink, const ElfError& error);
void write_debug(std::ostream& sink, const ElfError& error, DebugLayout layout);
[[nodiscard]] std::string debug_string(const ElfError& error, DebugLayout layout = DebugLayout::plain);

// The quoted form of a message text used inside the debug rendering: escapes, \u{h} for
// non-printable and Grapheme_Extend characters, U+FFFD for each maximal invalid UTF-8
// subsequence. Exposed for callers that render their own payloads the same way.
void write_quoted(std::ostream& sink, std::string_view text);

}  // namespace quorl_elf
