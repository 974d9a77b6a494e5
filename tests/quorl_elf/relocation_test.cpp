// apply_relocation on worked examples and edge cases of every type: the patched bytes, or
// the exact message with the image left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include <quorl_elf/relocation.hpp>

#include "test_support.hpp"

namespace {

using namespace quorl_elf;
using testing_support::Bytes;
using testing_support::le_word;
using testing_support::link_message;

// Image base used when a row names none; the expected results of types 6 and 9 are worked out from
// it. As a multiple of 4 it makes an aligned absolute value aligned relative to the base too, so
// rows that need the two to differ pass their own base, such as 0x4C002.
constexpr std::uint32_t base = 0x4C000;

// One row of the table: the arguments of a single apply_relocation call and what must come of it.
// The test works on a copy of `image`, so the row also serves as the reference for an unchanged
// image.
struct Case {
  // Becomes part of the generated test's name, so it has to be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  Bytes image;
  std::uint64_t offset;
  std::uint32_t type;
  std::uint64_t value;
  std::uint32_t image_base;
  // The alternative held, not its content, decides which outcome is expected: an empty Bytes still
  // means success, as in t0_empty_image_far_offset.
  std::variant<Bytes, std::string> outcome;  // bytes after success, or the Link message
};

// Builds a row that must succeed; `after` is the whole image, so bytes and bits outside the field
// are checked as well. The base comes last so that most rows can leave it out.
Case ok(const char* name, Bytes image, std::uint64_t offset, std::uint32_t type, std::uint64_t value,
        Bytes after, std::uint32_t image_base = base) {
  return {name, std::move(image), offset, type, value, image_base, std::move(after)};
}
// Builds a row that must fail with exactly `message`. The image afterwards needs no argument,
// since it has to equal the one passed in.
Case fails(const char* name, Bytes image, std::uint64_t offset, std::uint32_t type, std::uint64_t value,
           std::string message, std::uint32_t image_base = base) {
  return {name, std::move(image), offset, type, value, image_base, std::move(message)};
}

// Has to stay above `cases`: both are initialized at run time, in order of definition, and the
// rows copy this string.
const std::string outside = "relocation outside section";
// `hex` is lower case without prefix or leading zeros. It is the value as the message shows it,
// which is not always the one passed in: for type 6, 0x8C000 is 0x40000 above the base and shows
// as 10000 after division by 4, while a misaligned 0x4C002 shows the unscaled distance 2.
std::string bad(std::uint32_t type, const char* hex) {
  return "unrepresentable relocation type " + std::to_string(type) + " value 0x" + hex;
}

class ApplyRelocation : public testing::TestWithParam<Case> {};

TEST_P(ApplyRelocation, PatchesTheFieldOrFailsWithoutTouchingTheImage) {
  const Case& c = GetParam();
  // The parameter is const and is compared with the result below, so the patching happens on a
  // copy.
  Bytes image = c.image;
  const auto result = apply_relocation(image, c.offset, c.type, c.value, c.image_base);
  if (const auto* after = std::get_if<Bytes>(&c.outcome)) {
    // Stops here on failure, with the error text, rather than going on to compare an image that
    // was never patched.
    ASSERT_TRUE(result.has_value()) << link_message(result);
    EXPECT_EQ(image, *after);
  } else {
    // link_message gives a marker for a success or for another kind of error, so either one shows
    // up as a plain text mismatch.
    EXPECT_EQ(link_message(result), std::get<std::string>(c.outcome));
    EXPECT_EQ(image, c.image) << "a failed relocation changed the image";
  }
}

// Besides the limits of each type, the rows fix the order of the checks: an unknown type wins over
// everything, and a bad value wins over a field outside the image (t6_value_before_bounds). Type 9
// splits its field: in t9_worked, 0x50000 - 0x4C000 = 0x4000 scales to 0x1000, whose bit 12 lands
// in bit 16, turning 0xFFF0F000 into 0xFFF1F000.
const Case cases[] = {
    // The three worked examples.
    ok("t3_worked", le_word(0xFFF00000), 0, 3, 0xABCDE, le_word(0xFFFABCDE)),
    ok("t8_worked", le_word(0xFFF80000), 0, 8, 0x50120, le_word(0xFFF94048)),
    ok("t9_worked", le_word(0xFFF0F000), 0, 9, 0x50000, le_word(0xFFF1F000)),
    // Type 0 looks at nothing.
    ok("t0_empty_image_far_offset", {}, 100, 0, 0xFFFFFFFFFFFFFFFF, {}),
    // Type 1: the byte, and an offset past the end reported as a bad value.
    ok("t1_ff", le_word(0), 0, 1, 0xFF, {0xFF, 0, 0, 0}),
    ok("t1_middle", le_word(0xAABBCCDD), 2, 1, 0x12, le_word(0xAA12CCDD)),
    fails("t1_too_big", le_word(0), 0, 1, 0x100, bad(1, "100")),
    fails("t1_past_end", le_word(0), 4, 1, 0x12, bad(1, "12")),
    fails("t1_empty_image", {}, 0, 1, 0x12, bad(1, "12")),
    fails("t1_huge_offset", le_word(0), UINT64_MAX, 1, 0, bad(1, "0")),
    // Type 2.
    ok("t2_max", le_word(0), 0, 2, 0xFFFF, {0xFF, 0xFF, 0, 0}),
    ok("t2_low_half", le_word(0xAABBCCDD), 0, 2, 0x1234, le_word(0xAABB1234)),
    ok("t2_last_half", le_word(0), 2, 2, 0x1234, {0, 0, 0x34, 0x12}),
    fails("t2_too_big", le_word(0), 0, 2, 0x10000, bad(2, "10000")),
    fails("t2_straddles_end", le_word(0), 3, 2, 0x1234, outside),
    fails("t2_offset_wraps", le_word(0), UINT64_MAX, 2, 0, outside),
    // Types 14-16: scaled half-words.
    ok("t14_max", le_word(0), 0, 14, 0x7FFF8, {0xFF, 0xFF, 0, 0}),
    ok("t15_max", le_word(0), 0, 15, 0xFFFF0, {0xFF, 0xFF, 0, 0}),
    ok("t16_max", le_word(0), 0, 16, 0x1FFFE0, {0xFF, 0xFF, 0, 0}),
    fails("t14_one_step_beyond", le_word(0), 0, 14, 0x80000, bad(14, "10000")),
    fails("t15_one_step_beyond", le_word(0), 0, 15, 0x100000, bad(15, "10000")),
    fails("t16_one_step_beyond", le_word(0), 0, 16, 0x200000, bad(16, "10000")),
    fails("t14_misaligned", le_word(0), 0, 14, 0x4, bad(14, "4")),
    fails("t15_misaligned", le_word(0), 0, 15, 0x8, bad(15, "8")),
    fails("t16_misaligned", le_word(0), 0, 16, 0x10, bad(16, "10")),
    // Type 6: image-relative half-word, alignment tested on the relative value.
    ok("t6_at_base", le_word(0xFFFFFFFF), 0, 6, 0x4C000, {0, 0, 0xFF, 0xFF}),
    ok("t6_one_word", le_word(0), 0, 6, 0x4C004, {1, 0, 0, 0}),
    ok("t6_max", le_word(0), 0, 6, 0x8BFFC, {0xFF, 0xFF, 0, 0}),
    ok("t6_odd_base", le_word(0), 0, 6, 0x50002, {0x00, 0x10, 0, 0}, 0x4C002),
    fails("t6_below_base", le_word(0), 0, 6, 0x4BFFF, bad(6, "4bfff")),
    fails("t6_relative_misaligned", le_word(0), 0, 6, 0x4C002, bad(6, "2")),
    fails("t6_too_far", le_word(0), 0, 6, 0x8C000, bad(6, "10000")),
    fails("t6_value_before_bounds", le_word(0), 3, 6, 0x8C000, bad(6, "10000")),
    fails("t6_outside", le_word(0), 3, 6, 0x4C000, outside),
    // Type 4.
    ok("t4_max", le_word(0), 0, 4, 0xFFFFFFFF, le_word(0xFFFFFFFF)),
    fails("t4_too_big", le_word(0), 0, 4, 0x100000000, bad(4, "100000000")),
    fails("t4_outside", le_word(0), 1, 4, 1, outside),
    fails("t4_value_before_bounds", le_word(0), 1, 4, 0x100000000, bad(4, "100000000")),
    // Type 5.
    ok("t5_dword", Bytes(8, 0), 0, 5, 0x0123456789ABCDEF, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}),
    fails("t5_four_byte_image", le_word(0), 0, 5, 0, outside),
    fails("t5_four_byte_image_any_value", le_word(0), 0, 5, UINT64_MAX, outside),
    // Types 7 and 8: word-scaled low bit fields.
    ok("t7_max_keeps_ones", le_word(0xFFFFFFFF), 0, 7, 0xFFFFC, le_word(0xFFFFFFFF)),
    ok("t7_zero_clears_field", le_word(0xFFFFFFFF), 0, 7, 0, le_word(0xFFFC0000)),
    fails("t7_too_big", le_word(0), 0, 7, 0x100000, bad(7, "40000")),
    fails("t7_misaligned", le_word(0), 0, 7, 0x2, bad(7, "2")),
    ok("t8_max", le_word(0), 0, 8, 0x1FFFFC, le_word(0x7FFFF)),
    ok("t8_zero_clears_field", le_word(0xFFFFFFFF), 0, 8, 0, le_word(0xFFF80000)),
    fails("t8_too_big", le_word(0), 0, 8, 0x200000, bad(8, "80000")),
    // Types 3 and 17: unscaled low bit fields.
    ok("t3_max", le_word(0), 0, 3, 0xFFFFF, le_word(0xFFFFF)),
    ok("t3_zero_clears_field", le_word(0xFFFFFFFF), 0, 3, 0, le_word(0xFFF00000)),
    ok("t3_at_offset_1", {0x11, 0x00, 0x00, 0xF0, 0xFF}, 1, 3, 0xABCDE, {0x11, 0xDE, 0xBC, 0xFA, 0xFF}),
    fails("t3_too_big", le_word(0), 0, 3, 0x100000, bad(3, "100000")),
    fails("t3_outside", le_word(0), 1, 3, 1, outside),
    fails("t3_value_before_bounds", le_word(0), 1, 3, 0x100000, bad(3, "100000")),
    ok("t17_max", le_word(0), 0, 17, 0x1FFFFF, le_word(0x1FFFFF)),
    ok("t17_zero_clears_field", le_word(0xFFFFFFFF), 0, 17, 0, le_word(0xFFE00000)),
    fails("t17_too_big", le_word(0), 0, 17, 0x200000, bad(17, "200000")),
    // Type 9, the run relocation: alignment on the absolute value, then image-relative.
    ok("t9_at_base", le_word(0xFFFFFFFF), 0, 9, 0x4C000, le_word(0xFFF0F000)),
    ok("t9_max", le_word(0), 0, 9, 0x8BFFC, le_word(0x000F0FFF)),
    fails("t9_too_far", le_word(0), 0, 9, 0x8C000, bad(9, "10000")),
    fails("t9_below_base", le_word(0), 0, 9, 0x4BFFC, bad(9, "4bffc")),
    fails("t9_absolute_misaligned", le_word(0), 0, 9, 0x50002, bad(9, "50002")),
    fails("t9_misaligned_reported_before_base", le_word(0), 0, 9, 0x2, bad(9, "2")),
    ok("t9_odd_base_drops_low_bits", le_word(0xFFF0F000), 0, 9, 0x50000, le_word(0xFFF0FFFF), 0x4C002),
    ok("t9_relative_three_scales_to_zero", le_word(0xFFFFFFFF), 0, 9, 0x4C004, le_word(0xFFF0F000), 0x4C001),
    fails("t9_outside", le_word(0), 2, 9, 0x4C000, outside),
    // Unknown types are rejected before anything else is looked at.
    fails("t10", le_word(0), 0, 10, 0, "unknown Veldran relocation 10"),
    fails("t11", {}, UINT64_MAX, 11, UINT64_MAX, "unknown Veldran relocation 11"),
    fails("t12", le_word(1), 0, 12, 4, "unknown Veldran relocation 12"),
    fails("t13", le_word(1), 0, 13, 4, "unknown Veldran relocation 13"),
    fails("t18", le_word(1), 0, 18, 4, "unknown Veldran relocation 18"),
    fails("t_max", le_word(1), 0, UINT32_MAX, 4, "unknown Veldran relocation 4294967295"),
};

// Makes one separately named test per row, so a failure or a test filter points at the row by its
// name instead of an index.
INSTANTIATE_TEST_SUITE_P(EdgeCases, ApplyRelocation, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ApplyRelocationErrors, AreAlwaysLinkErrors) {
  // Shared by all the calls without a reset: successful ones change its bytes but not its size,
  // and only the error kind is checked.
  Bytes image = le_word(0);
  // Covers the defined types as well as the unknown 10 to 13, 18 and 19.
  for (std::uint32_t type = 0; type < 20; ++type) {
    // 3 is misaligned for the scaled types, 0x4BFFF lies one below the base, and UINT64_MAX
    // exceeds every field but the 64-bit one.
    for (std::uint64_t value : {std::uint64_t{3}, std::uint64_t{0x4BFFF}, UINT64_MAX}) {
      // At offset 3 only a one-byte field still fits the four bytes; at UINT64_MAX, adding the
      // field size would wrap around.
      for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{3}, UINT64_MAX}) {
        const auto result = apply_relocation(image, offset, type, value, base);
        // Some combinations are valid, such as type 1 with value 3 at offset 0, and are passed
        // over.
        if (!result) {
          EXPECT_EQ(result.error().kind(), ErrorKind::Link) << debug_string(result.error());
        }
      }
    }
  }
}

}  // namespace
