// Little-endian access to image bytes and the bounds test in front of it, shared by the
// inline relocation code and the image operations. Values go through fixed-width integers
// by memcpy (no alignment or aliasing assumptions) and are byte-swapped on a big-endian
// host only. Include <quorl_elf/image.hpp> or <quorl_elf/relocation.hpp>, not this file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quorl_elf::detail {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "image bytes are converted for little- and big-endian hosts only");

// True when `length` bytes at `offset` lie inside an image of `size` bytes; never wraps.
[[nodiscard]] constexpr bool span_inside(std::uint64_t size, std::uint64_t offset,
                                         std::uint64_t length) noexcept {
  return offset <= size && length <= size - offset;
}

// The unsigned integer of exactly `Bytes` bytes.
template <std::size_t Bytes>
using uint_of_size =
    std::conditional_t<Bytes == 1, std::uint8_t,
                       std::conditional_t<Bytes == 2, std::uint16_t,
                                          std::conditional_t<Bytes == 4, std::uint32_t, std::uint64_t>>>;

// `value` in little-endian byte order, or back from it: the same operation both ways.
template <class Unsigned>
[[nodiscard]] constexpr Unsigned little_endian(Unsigned value) noexcept {
  if constexpr (std::endian::native == std::endian::big && sizeof(Unsigned) > 1) {
    return std::byteswap(value);
  } else {
    return value;
  }
}

// The little-endian word at `at`.
[[nodiscard]] inline std::uint32_t load_le32(const std::uint8_t* at) noexcept {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return little_endian(word);
}

// Stores the low `Bytes` bytes of `value` at `at`, least significant first.
template <std::size_t Bytes>
inline void store_le(std::uint8_t* at, std::uint64_t value) noexcept {
  static_assert(Bytes == 1 || Bytes == 2 || Bytes == 4 || Bytes == 8);
  const auto field = little_endian(static_cast<uint_of_size<Bytes>>(value));
  std::memcpy(at, &field, Bytes);
}

}  // namespace quorl_elf::detail
