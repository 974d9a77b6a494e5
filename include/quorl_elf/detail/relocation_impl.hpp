// The inline part of apply_relocation and check_relocation, and the pieces apply_relocations
// is made of. `howtos` holds one descriptor per Veldran type number: the field written (a
// byte, a half-word, a word, a double-word, the low bits of a word, or the split field of
// type 9), whether the image base is subtracted and when, the scale (the value must be a
// multiple of 2^shift and is shifted right by shift) and the largest scaled value the field
// holds. with_field<N> reads its descriptor as a constant, so each type compiles to only
// the tests it has (image base, alignment, range, bounds); store_field<N> is the one store.
// Every test comes before the store: a failure never touches the image.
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
// results, and apply_relocations, are in the library. Include <quorl_elf/relocation.hpp>, not
// this file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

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

// The value tests of one defined type, then `store(field)` with the contents the field gets
// (the value made relative and scaled). With Tested false every test is left out and only
// the arithmetic stays, for a relocation already known to pass. The tests and the arithmetic
// are written once, here, so checking and applying can never disagree. No test reads the
// image: a failure depends on the image's size, the offset, the type, the value and the
// image base only. The descriptor is a constant here, so each instantiation keeps only the
// tests its type has, and a failure is built straight into the caller's result.
template <std::uint32_t Type, bool Tested, class Store>
[[gnu::always_inline]] inline Result<void> with_field(std::uint64_t image_size, std::uint64_t offset,
                                                      std::uint64_t value, std::uint64_t base,
                                                      Store store) noexcept {
  constexpr Howto howto = howtos[Type];
  const auto invalid = [](std::uint64_t shown) { return unrepresentable(Type, shown); };

  if constexpr (howto.field == Field::none) {
    return {};
  } else if constexpr (howto.field == Field::byte) {
    // A byte past the end of the image is reported as a value the field cannot take.
    if (Tested && (value > howto.max || offset >= image_size)) [[unlikely]]
      return invalid(value);
  } else {
    if constexpr (howto.base == Base::before_alignment) {
      if (Tested && value < base) [[unlikely]]
        return invalid(value);
      value -= base;
    }
    constexpr std::uint64_t low_bits = (std::uint64_t{1} << howto.shift) - 1;
    if (Tested && (value & low_bits) != 0) [[unlikely]]
      return invalid(value);
    if constexpr (howto.base == Base::after_alignment) {
      if (Tested && value < base) [[unlikely]]
        return invalid(value);
      value -= base;  // low bits of a base that is not a multiple of 4 drop out in the shift
    }
    value >>= howto.shift;
    if (Tested && value > howto.max) [[unlikely]]
      return invalid(value);
    constexpr std::uint64_t bytes = howto.field == Field::half ? 2 : howto.field == Field::dword ? 8 : 4;
    if (Tested && !span_inside(image_size, offset, bytes)) [[unlikely]]
      return outside_section_result();
  }
  store(value);
  return {};
}

// Writes the contents `field` (from with_field) into the type's field at `at`, which lies
// inside the image. The bit fields replace their bits of the word there and keep the rest.
template <std::uint32_t Type>
[[gnu::always_inline]] inline void store_field(std::uint8_t* at, std::uint64_t field) noexcept {
  constexpr Howto howto = howtos[Type];
  if constexpr (howto.field == Field::none) {
    static_cast<void>(at);
    static_cast<void>(field);
  } else if constexpr (howto.field == Field::byte) {
    *at = static_cast<std::uint8_t>(field);
  } else if constexpr (howto.field == Field::half) {
    store_le<2>(at, field);
  } else if constexpr (howto.field == Field::word) {
    store_le<4>(at, field);
  } else if constexpr (howto.field == Field::dword) {
    store_le<8>(at, field);
  } else {
    static_assert(howto.field == Field::bits || howto.field == Field::run);
    auto bits = static_cast<std::uint32_t>(field);
    if constexpr (howto.field == Field::run) bits = ((bits & 0xF000u) << 4) | (bits & 0xFFFu);
    store_le<4>(at, (load_le32(at) & ~howto.word_mask) | bits);
  }
}

// apply_relocation for one defined type: every test, then the one store.
template <std::uint32_t Type>
[[gnu::always_inline]] inline Result<void> apply_type(std::span<std::uint8_t> image, std::uint64_t offset,
                                                      std::uint64_t value, std::uint64_t base) noexcept {
  std::uint8_t* const at = image.data() + offset;
  return with_field<Type, true>(image.size(), offset, value, base,
                                [at](std::uint64_t field) { store_field<Type>(at, field); });
}

// check_relocation for one defined type: the same tests, no image.
template <std::uint32_t Type>
[[gnu::always_inline]] inline Result<void> check_type(std::uint64_t image_size, std::uint64_t offset,
                                                      std::uint64_t value, std::uint64_t base) noexcept {
  return with_field<Type, true>(image_size, offset, value, base, [](std::uint64_t) {});
}

// The store of a relocation that check_type has passed, without the tests.
template <std::uint32_t Type>
[[gnu::always_inline]] inline void store_checked(std::uint8_t* image, std::uint64_t offset,
                                                 std::uint64_t value, std::uint64_t base) noexcept {
  std::uint8_t* const at = image + offset;
  static_cast<void>(with_field<Type, false>(0, offset, value, base,
                                            [at](std::uint64_t field) { store_field<Type>(at, field); }));
}

// The one switch on the type number: `defined` is called with the type as a
// std::integral_constant, so that it can instantiate the type's code; `undefined` for the
// numbers with no type. A new type is one QUORL_ELF_TYPE line here.
template <class Defined, class Undefined>
[[gnu::always_inline]] inline auto dispatch(std::uint32_t relocation, Defined defined,
                                            Undefined undefined) noexcept {
  switch (relocation) {
#define QUORL_ELF_TYPE(n) \
  case n:                 \
    return defined(std::integral_constant<std::uint32_t, n>{});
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
      return undefined();
  }
}

}  // namespace detail

inline Result<void> apply_relocation(std::span<std::uint8_t> image, std::uint64_t offset,
                                     std::uint32_t relocation, std::uint64_t value,
                                     std::uint32_t image_base) noexcept {
  return detail::dispatch(
      relocation,
      [&](auto type) { return detail::apply_type<decltype(type)::value>(image, offset, value, image_base); },
      [&] { return detail::unknown_type(relocation); });
}

inline Result<void> check_relocation(std::uint64_t image_size, std::uint64_t offset, std::uint32_t relocation,
                                     std::uint64_t value, std::uint32_t image_base) noexcept {
  return detail::dispatch(
      relocation,
      [&](auto type) {
        return detail::check_type<decltype(type)::value>(image_size, offset, value, image_base);
      },
      [&] { return detail::unknown_type(relocation); });
}

}  // namespace quorl_elf
