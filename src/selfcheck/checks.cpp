// The built-in checks of the quorl_elf core and their constant table. Each check builds
// its own images, calls the core directly and ends at its first failing step.
#include "checks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <quorl_elf/quorl_elf.hpp>

namespace tests {
namespace {

using quorl_test::assert_eq;
using quorl_test::must_succeed;

constexpr std::uint32_t image_base = 0x4C000;

// The image's only word, read back as the check's own little-endian load.
std::uint32_t word_of(const std::array<std::uint8_t, 4>& bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Types 3 and 8 rewrite only their bit fields: 3 puts the unscaled value into bits 0-19,
// 8 puts the value divided by 4 into bits 0-18.
constexpr std::uint64_t applies_veldran_fields_line = __LINE__ + 1;  // where the name below stands
void applies_veldran_fields() {
  {
    std::array<std::uint8_t, 4> bytes{0x00, 0x00, 0xF0, 0xFF};  // 0xFFF00000
    must_succeed(quorl_elf::apply_relocation(bytes, 0, 3, 0xABCDE, image_base));
    assert_eq(word_of(bytes), std::uint32_t{0xFFFABCDE});
  }
  {
    std::array<std::uint8_t, 4> bytes{0x00, 0x00, 0xF8, 0xFF};  // 0xFFF80000
    must_succeed(quorl_elf::apply_relocation(bytes, 0, 8, 0x50120, image_base));
    assert_eq(word_of(bytes) & 0x7FFFFu, std::uint32_t{0x14048});
  }
}

// The run relocation (type 9) is relative to the image base: (0x50000 - 0x4C000) / 4 is
// 0x1000, whose bits 12-15 land in bits 16-19 and bits 0-11 in bits 0-11.
constexpr std::uint64_t run_relocation_is_image_relative_line = __LINE__ + 1;  // where the name below stands
void run_relocation_is_image_relative() {
  std::array<std::uint8_t, 4> bytes{0x00, 0xF0, 0xF0, 0xFF};  // 0xFFF0F000
  must_succeed(quorl_elf::apply_relocation(bytes, 0, 9, 0x50000, image_base));
  const std::uint32_t word = word_of(bytes);
  assert_eq(word & 0xF0FFFu, std::uint32_t{0x10000});
}

// An absolute image address that is not a multiple of the alignment is raised to the
// next multiple; one that is a multiple comes back unchanged.
constexpr std::uint64_t section_alignment_uses_absolute_image_address_line =
    __LINE__ + 1;  // where the name below stands
void section_alignment_uses_absolute_image_address() {
  const std::uint32_t raised = must_succeed(quorl_elf::align_address(0x4C0DC, 16));
  assert_eq(raised, std::uint32_t{0x4C0E0});
  assert_eq(std::int32_t{0x4C014} + std::int32_t{0xCC}, std::int32_t{0x4C0E0});
  const std::uint32_t kept = must_succeed(quorl_elf::align_address(0x4C0E0, 16));
  assert_eq(kept, std::uint32_t{0x4C0E0});
}

namespace {

constexpr std::string_view source_file = "src/selfcheck/checks.cpp";

// A record for the check whose function name starts at `line`, `column` (after "void ")
// in this file; the name's span ends one past its last character.
constexpr quorl_test::CheckDescriptor check(std::string_view name, std::uint64_t line, std::uint64_t column,
                                            void (*body)()) {
  const std::uint64_t length = name.size() - std::string_view("tests::").size();
  return {.name = name,
          .source_file = source_file,
          .start_line = line,
          .start_column = column,
          .end_line = line,
          .end_column = column + length,
          .ignored = false,
          .ignore_message = std::nullopt,
          .expected_failure = {},
          .body = body};
}

constexpr std::array table{
    check("tests::applies_veldran_fields", applies_veldran_fields_line, 6, &applies_veldran_fields),
    check("tests::run_relocation_is_image_relative", run_relocation_is_image_relative_line, 6,
          &run_relocation_is_image_relative),
    check("tests::section_alignment_uses_absolute_image_address",
          section_alignment_uses_absolute_image_address_line, 6,
          &section_alignment_uses_absolute_image_address),
};

static_assert(std::ranges::is_sorted(table, {}, &quorl_test::CheckDescriptor::name),
              "the check table must be in ascending order of the names");

}  // namespace

std::span<const quorl_test::CheckDescriptor> check_table() noexcept { return table; }

}  // namespace tests
