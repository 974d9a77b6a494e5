// Construction and accessors of ElfError.
#include <quorl_elf/error.hpp>

#include <utility>

namespace quorl_elf {

// Each factory tags the error with a kind and fills the fields that kind carries, and message()
// later uses the kind to choose which stored text to hand back.
ElfError ElfError::io(std::error_code code) {
  ElfError error(ErrorKind::Io);
  error.code_ = code;
  return error;
}

ElfError ElfError::object(const char* static_message) noexcept {
  ElfError error(ErrorKind::Object);
  // A null pointer is stored as an empty text, so message() has no null to turn into a
  // string_view.
  error.static_text_ = static_message != nullptr ? static_message : "";
  return error;
}

ElfError ElfError::json(std::string description, std::uint64_t line, std::uint64_t column) {
  ElfError error(ErrorKind::Json);
  error.text_ = std::move(description);
  error.line_ = line;
  error.column_ = column;
  return error;
}

ElfError ElfError::tool(std::string message) {
  ElfError error(ErrorKind::Tool);
  error.text_ = std::move(message);
  return error;
}

ElfError ElfError::link(std::string message) {
  ElfError error(ErrorKind::Link);
  error.text_ = std::move(message);
  return error;
}

std::string_view ElfError::message() const noexcept {
  // An Io error yields an empty view since it carries a code and no text.
  switch (kind_) {
    case ErrorKind::Io:
      return {};
    case ErrorKind::Object:
      return static_text_;
    case ErrorKind::Json:
    case ErrorKind::Tool:
    case ErrorKind::Link:
      break;
  }
  return text_;
}

}  // namespace quorl_elf
