// Every Link error the core builds: the messages are formatted and allocated here, off the
// success paths of the image operations and of the inline part of apply_relocation.
#include "link_errors.hpp"

#include <cstdint>
#include <string>

#include <quorl_elf/relocation.hpp>

#include "common/number_text.hpp"

namespace quorl_elf::detail {

ElfError outside_section() { return ElfError::link("relocation outside section"); }

ElfError link_error(const char* message) { return ElfError::link(message); }

Result<void> outside_section_result() { return std::unexpected(outside_section()); }

Result<void> unrepresentable(std::uint32_t relocation, std::uint64_t value) {
  std::string text = "unrepresentable relocation type ";
  quorl::text::append_number(text, relocation);
  text += " value 0x";
  quorl::text::append_number(text, value, 16);
  return std::unexpected(ElfError::link(std::move(text)));
}

Result<void> unknown_type(std::uint32_t relocation) {
  std::string text = "unknown Veldran relocation ";
  quorl::text::append_number(text, relocation);
  return std::unexpected(ElfError::link(std::move(text)));
}

}  // namespace quorl_elf::detail
