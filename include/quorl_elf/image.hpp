// Bounds-checked access to section images and power-of-two alignment arithmetic.
// Images are little-endian byte spans; offsets and lengths are 64-bit byte counts, and no
// bound ever wraps around. Every failure is a Link error; a failed call changes nothing.
//
//   std::vector<std::uint8_t> section(16);
//   const std::uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12};
//   quorl_elf::Result<void> written = quorl_elf::write(section, 4, bytes);  // has_value()
//   quorl_elf::Result<std::uint32_t> word = quorl_elf::read_u32(section, 4);  // *word == 0x12345678
//   word = quorl_elf::read_u32(section, 14);  // !word: Link("relocation outside section")
//   quorl_elf::Result<std::uint32_t> start = quorl_elf::align_address(0x4C0E1, 16);  // *start == 0x4C0F0
#pragma once

#include <cstdint>
#include <span>

#include <quorl_elf/error.hpp>

namespace quorl_elf {

// The little-endian word at image[offset .. offset+3], or "relocation outside section".
[[nodiscard]] Result<std::uint32_t> read_u32(std::span<const std::uint8_t> image,
                                             std::uint64_t offset) noexcept;

// Copies `bytes` to image[offset ..], all or nothing; "relocation outside section" when the
// span does not fit. A zero-length write succeeds at every offset up to the image length.
[[nodiscard]] Result<void> write(std::span<std::uint8_t> image, std::uint64_t offset,
                                 std::span<const std::uint8_t> bytes) noexcept;

// The smallest multiple of `alignment` not below `value`. Errors: "non-power-of-two section
// alignment" (checked first; 0 is not a power of two), "alignment overflow".
[[nodiscard]] Result<std::uint64_t> align(std::uint64_t value, std::uint64_t alignment) noexcept;

// align() for a 32-bit image address; "aligned address overflow" when the result needs more
// than 32 bits. Errors of align() are passed on unchanged.
[[nodiscard]] Result<std::uint32_t> align_address(std::uint32_t address, std::uint64_t alignment) noexcept;

}  // namespace quorl_elf
