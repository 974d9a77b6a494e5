// The out-of-line failure results of apply_relocation (whose inline part is in
// <quorl_elf/detail/relocation_impl.hpp>): they format the messages and allocate, so they
// stay off the success path.
#include <charconv>
#include <cstdint>
#include <string>

#include <quorl_elf/relocation.hpp>

#include "image_access.hpp"

namespace quorl_elf::detail {
namespace {

void append_number(std::string& text, std::uint64_t value, int base) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  text.append(digits, end);
}

}  // namespace

Result<void> unrepresentable(std::uint32_t relocation, std::uint64_t value) {
  std::string text = "unrepresentable relocation type ";
  append_number(text, relocation, 10);
  text += " value 0x";
  append_number(text, value, 16);
  return std::unexpected(ElfError::link(std::move(text)));
}

Result<void> unknown_type(std::uint32_t relocation) {
  std::string text = "unknown Veldran relocation ";
  append_number(text, relocation, 10);
  return std::unexpected(ElfError::link(std::move(text)));
}

Result<void> outside_section_result() { return std::unexpected(outside_section()); }

}  // namespace quorl_elf::detail
