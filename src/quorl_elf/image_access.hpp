// Internal inline helpers for bounds tests and little-endian loads and stores, shared by
// the public image operations and apply_relocation so that both stay a few instructions.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include <quorl_elf/error.hpp>

namespace quorl_elf::detail {

// True when `length` bytes at `offset` lie inside an image of `size` bytes; never wraps.
[[nodiscard]] constexpr bool span_inside(std::uint64_t size, std::uint64_t offset,
                                         std::uint64_t length) noexcept {
  return offset <= size && length <= size - offset;
}

[[nodiscard]] inline std::uint32_t load_le32(const std::uint8_t* at) noexcept {
  std::uint8_t b[4];
  std::memcpy(b, at, sizeof b);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Stores the low `Bytes` bytes of `value`, least significant first.
template <std::size_t Bytes>
inline void store_le(std::uint8_t* at, std::uint64_t value) noexcept {
  std::uint8_t b[Bytes];
  for (std::size_t i = 0; i < Bytes; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  std::memcpy(at, b, Bytes);
}

// "relocation outside section"; built out of line so the callers' fast paths stay small.
[[nodiscard, gnu::cold, gnu::noinline]] ElfError outside_section();

}  // namespace quorl_elf::detail
