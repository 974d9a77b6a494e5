// Small helpers shared by the core tests: byte images and error-message extraction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <quorl_elf/error.hpp>

namespace quorl_elf::testing_support {

using Bytes = std::vector<std::uint8_t>;

// The Link message of a failed result, or a marker that tells why there is none.
template <class T>
std::string link_message(const Result<T>& result) {
  if (result.has_value()) return "<success>";
  if (result.error().kind() != ErrorKind::Link)
    return "<not a Link error: " + debug_string(result.error()) + ">";
  return std::string(result.error().message());
}

inline Bytes le_word(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
}

}  // namespace quorl_elf::testing_support
