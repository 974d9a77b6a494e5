// read_u32, write, align and align_address: results, messages, and unchanged images.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include <quorl_elf/image.hpp>

#include "test_support.hpp"

namespace {

using namespace quorl_elf;
using testing_support::Bytes;
using testing_support::link_message;

// Reads and writes share this text for a span that does not fit, so a change of wording is made
// once here.
constexpr const char* outside = "relocation outside section";
constexpr std::uint64_t max64 = UINT64_MAX;

// Offset 2 is the last one that fits in six bytes; it takes 34 12 AA BB and gives 0xBBAA1234. It
// is no multiple of four, so a read needs no alignment.
TEST(ReadU32, ReadsLittleEndianWordsInsideTheImage) {
  const Bytes image{0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB};
  EXPECT_EQ(read_u32(image, 0).value(), 0x12345678u);
  EXPECT_EQ(read_u32(image, 2).value(), 0xBBAA1234u);  // offset == size - 4
}

TEST(ReadU32, RejectsEverySpanNotWhollyInside) {
  const Bytes image{1, 2, 3, 4, 5, 6};
  // The two largest offsets catch a bounds check that adds: max64 - 2 plus 4 wraps to 1, which
  // would seem to lie inside the image.
  for (std::uint64_t offset : {std::uint64_t{3}, std::uint64_t{6}, std::uint64_t{7}, max64 - 2, max64}) {
    EXPECT_EQ(link_message(read_u32(image, offset)), outside) << offset;
  }
  // With three bytes, size - 4 would wrap to a huge limit and let these offsets through, so the
  // size has to be considered first.
  const Bytes short_image{1, 2, 3};
  for (std::uint64_t offset = 0; offset < 5; ++offset) {
    EXPECT_EQ(link_message(read_u32(short_image, offset)), outside) << offset;
  }
  EXPECT_EQ(link_message(read_u32({}, 0)), outside);
}

struct WriteCase {
  std::uint64_t offset;
  Bytes bytes;
  std::optional<Bytes> after;  // nullopt: the out-of-section error, image unchanged
};

// An empty write still has to satisfy offset <= size: it passes at 4 and fails at 5. For max64 - 1
// with three bytes the end wraps to 1, which must not count as inside.
TEST(Write, StoresAllOrNothing) {
  const Bytes start{0xA0, 0xA1, 0xA2, 0xA3};
  const WriteCase cases[] = {
      {2, {0x34, 0x12}, Bytes{0xA0, 0xA1, 0x34, 0x12}},
      {0, {1, 2, 3, 4}, Bytes{1, 2, 3, 4}},
      {3, {0x34, 0x12}, std::nullopt},
      {0, {1, 2, 3, 4, 5}, std::nullopt},
      {max64, {1}, std::nullopt},
      {max64 - 1, {1, 2, 3}, std::nullopt},
      {0, {}, start},
      {4, {}, start},  // zero bytes at the very end
      {5, {}, std::nullopt},
      {max64, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so one write cannot affect the next.
    Bytes image = start;
    const auto result = write(image, c.offset, c.bytes);
    if (c.after) {
      EXPECT_TRUE(result.has_value()) << "offset " << c.offset << ": " << link_message(result);
      EXPECT_EQ(image, *c.after) << "offset " << c.offset;
    } else {
      EXPECT_EQ(link_message(result), outside) << "offset " << c.offset;
      // Catches a partial write: at offset 3 the first of the two bytes would fit, yet it must not
      // be stored.
      EXPECT_EQ(image, start) << "offset " << c.offset;
    }
  }
}

TEST(Write, EmptyImageAcceptsOnlyAnEmptyWriteAtZero) {
  Bytes empty;
  EXPECT_TRUE(write(empty, 0, {}).has_value());
  EXPECT_EQ(link_message(write(empty, 1, {})), outside);
  const Bytes one{7};
  EXPECT_EQ(link_message(write(empty, 0, one)), outside);
}

// The message must not be null, since expect_aligned() reads its first character. In rows that
// expect an error, the 0 in expected is mere filler.
struct AlignCase {
  std::uint64_t value;
  std::uint64_t alignment;
  std::uint64_t expected;  // used when message is empty
  const char* message;
};

template <class T>
void expect_aligned(const Result<T>& result, const AlignCase& c) {
  if (*c.message == '\0') {
    // ASSERT leaves only this helper, before the missing value is read below; the caller's loop
    // goes on to the next row.
    ASSERT_TRUE(result.has_value()) << c.value << " / " << c.alignment << ": " << link_message(result);
    EXPECT_EQ(*result, c.expected) << c.value << " / " << c.alignment;
  } else {
    EXPECT_EQ(link_message(result), c.message) << c.value << " / " << c.alignment;
  }
}

// Rows sit on both sides of the limit: 0xFFFFFFFFFFFFFFF0 is already a multiple of 16 and stays,
// while one more would round up to 2^64 and fails.
TEST(Align, RoundsUpOrFailsInTheRightOrder) {
  const AlignCase cases[] = {
      {0x4C0DC, 16, 0x4C0E0, ""},
      {0x4C0E0, 16, 0x4C0E0, ""},
      {0, 16, 0, ""},
      {0x1001, 0x1000, 0x2000, ""},
      {max64, 1, max64, ""},
      {0xFFFFFFFFFFFFFFF0, 16, 0xFFFFFFFFFFFFFFF0, ""},
      {0, 0x8000000000000000, 0, ""},
      {1, 0x8000000000000000, 0x8000000000000000, ""},
      {5, 0, 0, "non-power-of-two section alignment"},
      {5, 3, 0, "non-power-of-two section alignment"},
      {5, 0xC000000000000000, 0, "non-power-of-two section alignment"},
      {max64, 0, 0, "non-power-of-two section alignment"},  // the power-of-two test comes first
      {max64, max64, 0, "non-power-of-two section alignment"},
      {max64, 2, 0, "alignment overflow"},
      {0xFFFFFFFFFFFFFFF1, 16, 0, "alignment overflow"},
      {0x8000000000000001, 0x8000000000000000, 0, "alignment overflow"},
  };
  for (const auto& c : cases) expect_aligned(align(c.value, c.alignment), c);
}

// The alignment may exceed 32 bits as long as the result does not: 0 stays 0 even for 2^63, but 1
// aligned to 2^32 gives 0x100000000, one past the range. A bad alignment is again reported ahead
// of any overflow.
TEST(AlignAddress, KeepsResultsWithin32Bits) {
  const AlignCase cases[] = {
      {0x4C0DC, 16, 0x4C0E0, ""},
      {0x4C0E0, 16, 0x4C0E0, ""},
      {0xFFFFFFF0, 16, 0xFFFFFFF0, ""},
      {0xFFFFFFFF, 1, 0xFFFFFFFF, ""},
      {0, 0x8000000000000000, 0, ""},
      {0xFFFFFFF1, 16, 0, "aligned address overflow"},
      {1, 0x100000000, 0, "aligned address overflow"},
      {0xFFFFFFFF, 0x8000000000000000, 0, "aligned address overflow"},
      {7, 0, 0, "non-power-of-two section alignment"},
      {0xFFFFFFFF, 6, 0, "non-power-of-two section alignment"},
  };
  // The shared struct holds 64-bit values, so those in this table must fit in 32 bits or the cast
  // would silently drop their upper half.
  for (const auto& c : cases)
    expect_aligned(align_address(static_cast<std::uint32_t>(c.value), c.alignment), c);
}

}  // namespace
