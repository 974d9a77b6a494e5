// Unicode classifications used by the quoted form of message texts. The tables behind
// them are generated from the Unicode Character Database (see unicode_tables.cpp).
#pragma once

namespace quorl_elf::detail {

// True for characters with the Grapheme_Extend property.
[[nodiscard]] bool is_grapheme_extend(char32_t c) noexcept;

// False for general categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than U+0020.
[[nodiscard]] bool is_printable(char32_t c) noexcept;

}  // namespace quorl_elf::detail
