// Bounds-checked image access (read_u32, write) and alignment arithmetic.
#include <cstring>
#include <limits>

#include <quorl_elf/detail/bytes.hpp>
#include <quorl_elf/image.hpp>

#include "link_errors.hpp"

namespace quorl_elf {

// Image access runs a bounds test before it forms a pointer, and alignment refuses a sum that
// would wrap, so failures come back as errors with the image untouched.
Result<std::uint32_t> read_u32(std::span<const std::uint8_t> image, std::uint64_t offset) noexcept {
  if (!detail::span_inside(image.size(), offset, 4)) return std::unexpected(detail::outside_section());
  return detail::load_le32(image.data() + offset);
}

Result<void> write(std::span<std::uint8_t> image, std::uint64_t offset,
                   std::span<const std::uint8_t> bytes) noexcept {
  if (!detail::span_inside(image.size(), offset, bytes.size()))
    return std::unexpected(detail::outside_section());
  // memmove, not memcpy: a caller's overlapping spans still get a well-defined copy.
  if (!bytes.empty()) std::memmove(image.data() + offset, bytes.data(), bytes.size());
  return {};
}

Result<std::uint64_t> align(std::uint64_t value, std::uint64_t alignment) noexcept {
  // A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8. Zero
  // would pass that test, so it is refused separately.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    return std::unexpected(detail::link_error("non-power-of-two section alignment"));
  }
  const std::uint64_t slack = alignment - 1;
  // Subtracting from the maximum keeps this test itself from wrapping.
  if (value > std::numeric_limits<std::uint64_t>::max() - slack) {
    return std::unexpected(detail::link_error("alignment overflow"));
  }
  // With alignment 8, 13 becomes 20 & ~7 = 16, and 16 stays 16.
  return (value + slack) & ~slack;
}

Result<std::uint32_t> align_address(std::uint32_t address, std::uint64_t alignment) noexcept {
  auto aligned = align(address, alignment);
  if (!aligned) return std::unexpected(std::move(aligned.error()));
  // Rounding 0xFFFFFFFF up to 16 gives 0x100000000, which a cast would cut to 0.
  if (*aligned > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(detail::link_error("aligned address overflow"));
  }
  return static_cast<std::uint32_t>(*aligned);
}

}  // namespace quorl_elf
