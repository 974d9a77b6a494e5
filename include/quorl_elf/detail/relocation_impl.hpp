// The inline part of apply_relocation. `howtos` holds one descriptor per Veldran type
// number: the field written (a byte, a half-word, a word, a double-word, the low bits of a
// word, or the split field of type 9), whether the image base is subtracted and when, the
// scale (the value must be a multiple of 2^shift and is shifted right by shift) and the
// largest scaled value the field holds. apply_type<N> reads its descriptor as a constant,
// so each type compiles to only the tests it has (image base, alignment, range) and one
// store. Every test comes before the store: a failure never touches the image.
//
// Types 6 and 9 both store (value - image_base) >> 2 but test in a different order:
// - 6 subtracts first: value < image_base fails, then value - image_base must be a
//   multiple of 4 (value and image base agree in their low two bits), and a misaligned
//   difference is reported as the difference, not as the value given;
// - 9 tests the value itself first: it must be a multiple of 4, then not below the image
//   base (both failures report the value given); only then is the base subtracted and the
//   difference shifted. An image base that is not a multiple of 4 is accepted, and the
//   shift rounds the difference down (value 0x50000, image base 0x4C002: 0x3FFE >> 2 = 0xFFF).
// A range failure reports the scaled value for both.
//
// Inline so that a linker's relocation loop pays no call per relocation; the failure
// results are built out of line, in the library. Include <quorl_elf/relocation.hpp>, not
// this file.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <quorl_elf/detail/bytes.hpp>
#include <quorl_elf/error.hpp>

namespace quorl_elf {
namespace detail {

// The failure results, built in the library straight into the caller's return slot.
[[nodiscard, gnu::cold, gnu::noinline]] Result<void> unrepresentable(std::uint32_t relocation,
                                                                     std::uint64_t value);
[[nodiscard, gnu::cold, gnu::noinline]] Result<void> unknown_type(std::uint32_t relocation);
[[nodiscard, gnu::cold, gnu::noinline]] Result<void> outside_section_result();

enum class Field : std::uint8_t {
  unknown,  // undefined type number
  none,     // nothing to test or write
  byte,     // one byte; an offset past the end is an unrepresentable value
  half,     // little-endian 16-bit
  word,     // little-endian 32-bit
  dword,    // little-endian 64-bit
  bits,     // low bits of a 32-bit word, the others kept
  run,      // bits 0-11 and 16-19 of a 32-bit word, taken from bits 0-15 of the value
};

enum class Base : std::uint8_t {
  absolute,
  before_alignment,  // value - image_base, then the alignment test on the relative value
  after_alignment,   // alignment test on the value itself, then value - image_base
};

struct Howto {
  Field field;
  Base base;
  std::uint8_t shift;       // the value must be a multiple of 2^shift and is shifted right
  std::uint64_t max;        // largest scaled value the field holds
  std::uint32_t word_mask;  // bits replaced, for bits and run fields
};

inline constexpr Howto unknown{Field::unknown, Base::absolute, 0, 0, 0};  // 10-13: no instantiation

// clang-format off
inline constexpr std::array<Howto, 18> howtos{{
    {Field::none,  Base::absolute,         0, UINT64_MAX, 0},           // 0
    {Field::byte,  Base::absolute,         0, 0xFF,       0},           // 1
    {Field::half,  Base::absolute,         0, 0xFFFF,     0},           // 2
    {Field::bits,  Base::absolute,         0, 0xFFFFF,    0xFFFFF},     // 3
    {Field::word,  Base::absolute,         0, 0xFFFFFFFF, 0},           // 4
    {Field::dword, Base::absolute,         0, UINT64_MAX, 0},           // 5
    {Field::half,  Base::before_alignment, 2, 0xFFFF,     0},           // 6
    {Field::bits,  Base::absolute,         2, 0x3FFFF,    0x3FFFF},     // 7
    {Field::bits,  Base::absolute,         2, 0x7FFFF,    0x7FFFF},     // 8
    {Field::run,   Base::after_alignment,  2, 0xFFFF,     0x000F0FFF},  // 9, the run relocation
    unknown, unknown, unknown, unknown,                                 // 10-13
    {Field::half,  Base::absolute,         3, 0xFFFF,     0},           // 14
    {Field::half,  Base::absolute,         4, 0xFFFF,     0},           // 15
    {Field::half,  Base::absolute,         5, 0xFFFF,     0},           // 16
    {Field::bits,  Base::absolute,         0, 0x1FFFFF,   0x1FFFFF},    // 17
}};
// clang-format on

template <std::size_t Bytes>
[[gnu::always_inline]] inline Result<void> store(std::span<std::uint8_t> image, std::uint64_t offset,
                                                 std::uint64_t value) noexcept {
  if (!span_inside(image.size(), offset, Bytes)) [[unlikely]]
    return outside_section_result();
  store_le<Bytes>(image.data() + offset, value);
  return {};
}

// Replaces the `mask` bits of the word at `offset` with `bits` (already in word position).
[[gnu::always_inline]] inline Result<void> patch_word(std::span<std::uint8_t> image, std::uint64_t offset,
                                                      std::uint32_t mask, std::uint32_t bits) noexcept {
  if (!span_inside(image.size(), offset, 4)) [[unlikely]]
    return outside_section_result();
  std::uint8_t* at = image.data() + offset;
  store_le<4>(at, (load_le32(at) & ~mask) | bits);
  return {};
}

// The value tests and the store of one defined type. The descriptor is a constant here, so
// each instantiation keeps only the tests its type has; the dispatch below is one jump.
template <std::uint32_t Type>
[[gnu::always_inline]] inline Result<void> apply_type(std::span<std::uint8_t> image, std::uint64_t offset,
                                                      std::uint64_t value, std::uint64_t base) noexcept {
  constexpr Howto howto = howtos[Type];
  const auto invalid = [](std::uint64_t shown) { return unrepresentable(Type, shown); };

  if constexpr (howto.field == Field::none) {
    return {};
  } else if constexpr (howto.field == Field::byte) {
    // A byte past the end of the image is reported as a value the field cannot take.
    if (value > howto.max || offset >= image.size()) [[unlikely]]
      return invalid(value);
    image[offset] = static_cast<std::uint8_t>(value);
    return {};
  } else {
    if constexpr (howto.base == Base::before_alignment) {
      if (value < base) [[unlikely]]
        return invalid(value);
      value -= base;
    }
    constexpr std::uint64_t low_bits = (std::uint64_t{1} << howto.shift) - 1;
    if ((value & low_bits) != 0) [[unlikely]]
      return invalid(value);
    if constexpr (howto.base == Base::after_alignment) {
      if (value < base) [[unlikely]]
        return invalid(value);
      value -= base;  // low bits of a base that is not a multiple of 4 drop out in the shift
    }
    value >>= howto.shift;
    if (value > howto.max) [[unlikely]]
      return invalid(value);

    if constexpr (howto.field == Field::half) {
      return store<2>(image, offset, value);
    } else if constexpr (howto.field == Field::word) {
      return store<4>(image, offset, value);
    } else if constexpr (howto.field == Field::dword) {
      return store<8>(image, offset, value);
    } else if constexpr (howto.field == Field::bits) {
      return patch_word(image, offset, howto.word_mask, static_cast<std::uint32_t>(value));
    } else {
      static_assert(howto.field == Field::run);
      const auto scaled = static_cast<std::uint32_t>(value);
      return patch_word(image, offset, howto.word_mask, ((scaled & 0xF000u) << 4) | (scaled & 0xFFFu));
    }
  }
}

}  // namespace detail

inline Result<void> apply_relocation(std::span<std::uint8_t> image, std::uint64_t offset,
                                     std::uint32_t relocation, std::uint64_t value,
                                     std::uint32_t image_base) noexcept {
  switch (relocation) {
#define QUORL_ELF_TYPE(n) \
  case n:                 \
    return detail::apply_type<n>(image, offset, value, image_base);
    QUORL_ELF_TYPE(0)
    QUORL_ELF_TYPE(1)
    QUORL_ELF_TYPE(2)
    QUORL_ELF_TYPE(3)
    QUORL_ELF_TYPE(4)
    QUORL_ELF_TYPE(5)
    QUORL_ELF_TYPE(6)
    QUORL_ELF_TYPE(7)
    QUORL_ELF_TYPE(8)
    QUORL_ELF_TYPE(9)
    QUORL_ELF_TYPE(14)
    QUORL_ELF_TYPE(15)
    QUORL_ELF_TYPE(16)
    QUORL_ELF_TYPE(17)
#undef QUORL_ELF_TYPE
    default:
      return detail::unknown_type(relocation);
  }
}

}  // namespace quorl_elf
