// The inline part of apply_relocation and check_relocation, and the pieces apply_relocations
// is made of. `howtos` holds one descriptor per Veldran type number: the field written (a
// byte, a half-word, a word, a double-word, the low bits of a word, or the split field of
// type 9), whether the image base is subtracted and when, the scale (the value must be a
// multiple of 2^shift and is shifted right by shift) and the largest scaled value the field
// holds. `limits` is the same table as plain numbers, and the tests (image base, alignment,
// range, bounds) are small expressions over a type's limits. with_field<N> runs them in the
// type's order with the limits as constants, so each type compiles to only the tests it has;
// passes() combines them for limits read at run time (the check pass of the batch);
// store_field<N> is the one store. Every test comes before the store: a failure never
// touches the image.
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

// A descriptor's tests as plain numbers, so that they can be computed without a branch on
// the type: the image base is masked in or out instead of tested for.
struct Limits {
  std::uint64_t max;                 // largest scaled value
  std::uint64_t relative;            // all ones when the image base is subtracted, else 0
  std::uint64_t relative_alignment;  // all ones when the relative value's alignment is tested
  std::uint64_t low_bits;            // bits that must be clear, 2^shift - 1
  std::uint64_t bytes;               // width of the field
  std::uint8_t shift;
  bool always;  // type 0: nothing to test
  bool never;   // an undefined type
};

[[nodiscard]] constexpr Limits limits_of(const Howto& howto) noexcept {
  const Field f = howto.field;
  const std::uint64_t bytes = f == Field::byte                          ? 1
                              : f == Field::half                        ? 2
                              : f == Field::dword                       ? 8
                              : f == Field::none || f == Field::unknown ? 0
                                                                        : 4;
  return {howto.max,
          howto.base == Base::absolute ? 0 : UINT64_MAX,
          howto.base == Base::before_alignment ? UINT64_MAX : 0,
          (std::uint64_t{1} << howto.shift) - 1,
          bytes,
          howto.shift,
          f == Field::none,
          f == Field::unknown};
}

// limits_of every type number; the last entry stands for every number past the table.
inline constexpr std::array<Limits, howtos.size() + 1> limits = [] {
  std::array<Limits, howtos.size() + 1> all{};
  for (std::size_t type = 0; type < howtos.size(); ++type) all[type] = limits_of(howtos[type]);
  all[howtos.size()] = limits_of(unknown);
  return all;
}();

// The tests of a relocation, each true when the relocation fails it; a test the type does
// not have never fails. Each type's code runs them in its order (with_field), the check pass
// of apply_relocations combines them (passes); both use these same expressions, with the
// limits known at compile time or read from the table. None reads the image: whether a
// relocation fails depends on the image's size, the offset, the type, the value and the
// image base only.
[[nodiscard]] constexpr bool below_base(const Limits& l, std::uint64_t value, std::uint64_t base) noexcept {
  return value < (base & l.relative);
}
// The value whose alignment is tested: type 6 tests the relative value, the others the value.
[[nodiscard]] constexpr std::uint64_t aligned_value(const Limits& l, std::uint64_t value,
                                                    std::uint64_t base) noexcept {
  return value - (base & l.relative_alignment);
}
[[nodiscard]] constexpr bool misaligned(const Limits& l, std::uint64_t value, std::uint64_t base) noexcept {
  return (aligned_value(l, value, base) & l.low_bits) != 0;
}
// What the field holds: the value made relative if the type is, then scaled. The low bits
// of a base that is not a multiple of 4 drop out in the shift (type 9).
[[nodiscard]] constexpr std::uint64_t field_contents(const Limits& l, std::uint64_t value,
                                                     std::uint64_t base) noexcept {
  return (value - (base & l.relative)) >> l.shift;
}
[[nodiscard]] constexpr bool too_large(const Limits& l, std::uint64_t contents) noexcept {
  return contents > l.max;
}
// span_inside without an early exit (the subtraction may wrap only when the first part fails).
[[nodiscard]] constexpr bool outside(const Limits& l, std::uint64_t image_size,
                                     std::uint64_t offset) noexcept {
  return !((offset <= image_size) & (l.bytes <= image_size - offset));
}

// Whether a relocation with limits `l` can be applied: it fails none of the tests; type 0
// always can, the undefined types never. No early exit: a table of mixed types costs no
// mispredicted branch per relocation.
[[nodiscard]] constexpr bool passes(const Limits& l, std::uint64_t image_size, std::uint64_t offset,
                                    std::uint64_t value, std::uint64_t base) noexcept {
  const bool below = below_base(l, value, base);
  const bool unaligned = misaligned(l, value, base);
  const bool large = too_large(l, field_contents(l, value, base));
  const bool out = outside(l, image_size, offset);
  const bool fails = below | unaligned | large | out;
  return l.always | (!l.never & !fails);
}

// The tests of one defined type in its order, then `store(contents)`. With Tested false the
// tests are left out, for a relocation already known to pass. The descriptor is a constant
// here, so each instantiation keeps only the tests its type has, and a failure is built
// straight into the caller's result.
template <std::uint32_t Type, bool Tested, class Store>
[[gnu::always_inline]] inline Result<void> with_field(std::uint64_t image_size, std::uint64_t offset,
                                                      std::uint64_t value, std::uint64_t base,
                                                      Store store) noexcept {
  constexpr Howto howto = howtos[Type];
  constexpr Limits l = limits[Type];
  const auto invalid = [](std::uint64_t shown) { return unrepresentable(Type, shown); };
  if constexpr (howto.field == Field::none) {
    return {};
  } else {
    const std::uint64_t contents = field_contents(l, value, base);
    if constexpr (Tested) {
      // Type 9 tests the alignment before the image base, type 6 after it.
      constexpr bool alignment_first = howto.base == Base::after_alignment;
      if (!alignment_first && below_base(l, value, base)) [[unlikely]]
        return invalid(value);
      if (misaligned(l, value, base)) [[unlikely]]
        return invalid(aligned_value(l, value, base));
      if (alignment_first && below_base(l, value, base)) [[unlikely]]
        return invalid(value);
      if (too_large(l, contents)) [[unlikely]]
        return invalid(contents);
      // A byte past the end of the image is reported as a value the field cannot take.
      if (outside(l, image_size, offset)) [[unlikely]]
        return howto.field == Field::byte ? invalid(value) : outside_section_result();
    }
    store(contents);
    return {};
  }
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
  // The field's address is formed only once the bounds test has passed.
  return with_field<Type, true>(image.size(), offset, value, base, [image, offset](std::uint64_t field) {
    store_field<Type>(image.data() + offset, field);
  });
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
  // Type 0 may have any offset: the address is formed only for a field to store.
  static_cast<void>(with_field<Type, false>(0, offset, value, base, [image, offset](std::uint64_t field) {
    store_field<Type>(image + offset, field);
  }));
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
