// Invariants of apply_relocation over many generated inputs (fixed seed): failures leave the
// image unchanged, successes touch only the type's field bits and read back as the value
// written, and each type's largest accepted value is exact.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include <quorl_elf/relocation.hpp>

#include "test_support.hpp"
#include "veldran_fields.hpp"

namespace {

using namespace quorl_elf;
using testing_support::Bytes;
using testing_support::field_of;
using testing_support::link_message;
using testing_support::load_field;
using testing_support::read_back;

std::uint64_t interesting_value(std::mt19937_64& rng, std::uint32_t image_base) {
  const std::uint64_t raw = rng();
  switch (rng() % 6) {
    case 0:
      return raw;
    case 1:
      return raw & 0xFF;
    case 2:
      return raw & 0xFFFFF;
    case 3:
      return raw & 0x3FFFFF;
    case 4:
      return image_base + (raw & 0x7FFFF) - (raw & 0x10 ? 0x40 : 0);
    default:
      return (raw & 0x1FFFFF) & ~std::uint64_t{3};
  }
}

TEST(RelocationProperties, FailuresKeepTheImageAndSuccessesTouchOnlyTheField) {
  std::mt19937_64 rng(20261216);
  std::size_t successes = 0;
  std::size_t failures = 0;
  for (int iteration = 0; iteration < 200000; ++iteration) {
    const std::uint32_t type = static_cast<std::uint32_t>(rng() % 20);
    const std::uint32_t image_base =
        static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() : (rng() & 0xFFFFF000));
    const std::uint64_t value = interesting_value(rng, image_base);
    Bytes image(rng() % 12);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    const std::uint64_t offset = rng() % 16 == 0 ? UINT64_MAX - rng() % 8 : rng() % 14;
    const Bytes before = image;

    const auto result = apply_relocation(image, offset, type, value, image_base);
    if (!result) {
      ++failures;
      ASSERT_EQ(image, before) << "type " << type << " value " << value << " offset " << offset;
      ASSERT_EQ(result.error().kind(), ErrorKind::Link);
      continue;
    }
    ++successes;
    const auto* f = field_of(type);
    if (f == nullptr) {  // only type 0 succeeds without a field
      ASSERT_EQ(type, 0u);
      ASSERT_EQ(image, before);
      continue;
    }
    ASSERT_LE(offset + f->bytes, image.size()) << "type " << type << " accepted a field outside the image";
    for (std::size_t i = 0; i < image.size(); ++i) {
      if (i < offset || i >= offset + f->bytes) {
        ASSERT_EQ(image[i], before[i]) << "type " << type << " byte " << i;
      }
    }
    const std::uint64_t old_field = load_field(before, offset, f->bytes);
    const std::uint64_t new_field = load_field(image, offset, f->bytes);
    ASSERT_EQ(old_field & ~f->replaced, new_field & ~f->replaced) << "type " << type << " changed kept bits";
    // The run relocation drops the low bits of a base that is not a multiple of 4.
    const std::uint64_t dropped = f->type == 9 ? (value - image_base) & 3 : 0;
    ASSERT_EQ(read_back(*f, new_field, image_base), value - dropped) << "type " << type;
  }
  // The generator must reach both outcomes often, or the properties above prove little.
  EXPECT_GT(successes, 10000u);
  EXPECT_GT(failures, 20000u);
}

// check_relocation must answer what apply_relocation does, for every input, and so must the
// verdict of apply_relocations' check pass; the batch relies on both, and on the answer not
// depending on the bytes in the image, which the second image (same size, other bytes) tests.
TEST(RelocationProperties, CheckRelocationAnswersWhatApplyRelocationDoes) {
  std::mt19937_64 rng(20261217);
  std::size_t failures = 0;
  for (int iteration = 0; iteration < 200000; ++iteration) {
    const std::uint32_t type =
        rng() % 8 == 0 ? static_cast<std::uint32_t>(rng()) : static_cast<std::uint32_t>(rng() % 20);
    const std::uint32_t image_base =
        static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() : (rng() & 0xFFFFF000));
    const std::uint64_t value = interesting_value(rng, image_base);
    Bytes image(rng() % 12);
    Bytes other(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) {
      image[i] = static_cast<std::uint8_t>(rng());
      other[i] = static_cast<std::uint8_t>(~image[i]);
    }
    const std::uint64_t offset = rng() % 16 == 0 ? UINT64_MAX - rng() % 8 : rng() % 14;

    const auto checked = check_relocation(image.size(), offset, type, value, image_base);
    const auto applied = apply_relocation(image, offset, type, value, image_base);
    const auto applied_other = apply_relocation(other, offset, type, value, image_base);
    ASSERT_EQ(link_message(checked), link_message(applied))
        << "type " << type << " value " << value << " offset " << offset << " base " << image_base;
    ASSERT_EQ(link_message(applied_other), link_message(applied))
        << "the outcome depends on the image's bytes";
    // The branch-free verdict that lets apply_relocations store without tests.
    const auto& limits = detail::limits[type < detail::howtos.size() ? type : detail::howtos.size()];
    ASSERT_EQ(detail::passes(limits, image.size(), offset, value, image_base), checked.has_value())
        << "type " << type << " value " << value << " offset " << offset << " base " << image_base;
    failures += checked.has_value() ? 0 : 1;
  }
  EXPECT_GT(failures, 20000u);
  EXPECT_LT(failures, 190000u);
}

struct Limit {
  std::uint32_t type;
  std::uint32_t image_base;
  std::uint64_t largest;
  std::uint64_t beyond;
  const char* shown;  // the value in the message for `beyond`
};

TEST(RelocationProperties, LargestAcceptedValueAndTheNextStepBeyond) {
  const Limit limits[] = {
      {1, 0, 0xFF, 0x100, "100"},
      {2, 0, 0xFFFF, 0x10000, "10000"},
      {3, 0, 0xFFFFF, 0x100000, "100000"},
      {4, 0, 0xFFFFFFFF, 0x100000000, "100000000"},
      {6, 0x4C000, 0x4C000 + 0x3FFFC, 0x4C000 + 0x40000, "10000"},
      {6, 0xFFFFFFFF, 0xFFFFFFFFull + 0x3FFFC, 0xFFFFFFFFull + 0x40000, "10000"},
      {7, 0, 0xFFFFC, 0x100000, "40000"},
      {8, 0, 0x1FFFFC, 0x200000, "80000"},
      {9, 0x4C000, 0x8BFFC, 0x8C000, "10000"},
      {9, 0x4C003, 0x8C000, 0x8C004, "10000"},  // largest multiple of 4 not above base + 0x3FFFF
      {9, 0xFFFFFFFC, 0xFFFFFFFCull + 0x3FFFC, 0xFFFFFFFCull + 0x40000, "10000"},
      {14, 0, 0x7FFF8, 0x80000, "10000"},
      {15, 0, 0xFFFF0, 0x100000, "10000"},
      {16, 0, 0x1FFFE0, 0x200000, "10000"},
      {17, 0, 0x1FFFFF, 0x200000, "200000"},
  };
  for (const auto& l : limits) {
    Bytes image(8, 0);
    EXPECT_TRUE(apply_relocation(image, 0, l.type, l.largest, l.image_base).has_value()) << "type " << l.type;
    const Bytes before = image;
    EXPECT_EQ(link_message(apply_relocation(image, 0, l.type, l.beyond, l.image_base)),
              "unrepresentable relocation type " + std::to_string(l.type) + " value 0x" + l.shown)
        << "type " << l.type;
    EXPECT_EQ(image, before);
  }
  Bytes image(8, 0);
  EXPECT_TRUE(apply_relocation(image, 0, 5, UINT64_MAX, 0).has_value());
  EXPECT_TRUE(apply_relocation(image, 0, 0, UINT64_MAX, 0).has_value());
}

}  // namespace
