// Application of resolved Veldran relocations to a section image: value tests first, then
// one store of the field the type selects. On failure the image is byte-for-byte unchanged,
// for one relocation and for a whole batch.
//
//   std::vector<std::uint8_t> section(8);
//   namespace veldran = quorl_elf::veldran;
//   quorl_elf::Result<void> applied =
//       quorl_elf::apply_relocation(section, 4, veldran::base_rel16_s2, 0x4C010, 0x4C000);
//   // applied.has_value(); section[4] and [5] are 0x04 0x00: (0x4C010 - 0x4C000) / 4
//   applied = quorl_elf::apply_relocation(section, 0, veldran::byte8, 0x100, 0x4C000);
//   // !applied: Link("unrepresentable relocation type 1 value 0x100"), section unchanged
//
//   const quorl_elf::Relocation table[] = {{0, veldran::word32, 0x12345678},
//                                          {2, veldran::byte8, 0x100}};
//   auto batch = quorl_elf::apply_relocations(section, table, 0x4C000);
//   // !batch: batch.error().index == 1, batch.error().error is the Link error above, and
//   // section is unchanged: relocation 0 was not applied either
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include <quorl_elf/error.hpp>

namespace quorl_elf {

// Veldran relocation type numbers. 10 to 13 and everything above 17 are undefined.
namespace veldran {
inline constexpr std::uint32_t none = 0;           // nothing is patched
inline constexpr std::uint32_t byte8 = 1;          // byte, value <= 0xFF
inline constexpr std::uint32_t half16 = 2;         // half-word, value <= 0xFFFF
inline constexpr std::uint32_t low20 = 3;          // bits 0-19 of a word
inline constexpr std::uint32_t word32 = 4;         // whole word
inline constexpr std::uint32_t dword64 = 5;        // whole double-word
inline constexpr std::uint32_t base_rel16_s2 = 6;  // half-word, (value - image_base) / 4
inline constexpr std::uint32_t low18_s2 = 7;       // bits 0-17 of a word, value / 4
inline constexpr std::uint32_t low19_s2 = 8;       // bits 0-18 of a word, value / 4
inline constexpr std::uint32_t run = 9;            // bits 0-11 and 16-19, (value - image_base) / 4
inline constexpr std::uint32_t half16_s3 = 14;     // half-word, value / 8
inline constexpr std::uint32_t half16_s4 = 15;     // half-word, value / 16
inline constexpr std::uint32_t half16_s5 = 16;     // half-word, value / 32
inline constexpr std::uint32_t low21 = 17;         // bits 0-20 of a word
}  // namespace veldran

// Patches relocation `relocation` with resolved `value` into image[offset ..]. Errors:
// "unknown Veldran relocation N", "unrepresentable relocation type N value 0xH",
// "relocation outside section". The success path allocates nothing and is inline.
[[nodiscard]] inline Result<void> apply_relocation(std::span<std::uint8_t> image, std::uint64_t offset,
                                                   std::uint32_t relocation, std::uint64_t value,
                                                   std::uint32_t image_base) noexcept;

// Exactly what apply_relocation would return for an image of `image_size` bytes, with no
// image: whether a relocation fails never depends on the bytes it would patch. Inline.
[[nodiscard]] inline Result<void> check_relocation(std::uint64_t image_size, std::uint64_t offset,
                                                   std::uint32_t relocation, std::uint64_t value,
                                                   std::uint32_t image_base) noexcept;

// One entry of a relocation table: the field's offset in the section, the Veldran type
// number and the resolved value.
struct Relocation {
  std::uint64_t offset;
  std::uint32_t type;
  std::uint64_t value;
};

// Why a batch was not applied: the position of the first relocation, in order, that cannot
// be applied, and the error apply_relocation returns for it.
struct BatchError {
  std::size_t index;
  ElfError error;
};

// Applies every relocation of `relocations` to `image`, in order, or none of them. On
// success the image is what the apply_relocation calls one after the other make of it (a
// later relocation sees the bytes an earlier one wrote). On failure the image is unchanged
// and the error names the first relocation that would fail. An empty table succeeds. The
// success path allocates nothing.
[[nodiscard]] std::expected<void, BatchError> apply_relocations(std::span<std::uint8_t> image,
                                                                std::span<const Relocation> relocations,
                                                                std::uint32_t image_base) noexcept;

}  // namespace quorl_elf

#include <quorl_elf/detail/relocation_impl.hpp>
