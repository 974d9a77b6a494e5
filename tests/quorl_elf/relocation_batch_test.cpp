// apply_relocations against the independent field model: random tables of mixed types with
// overlapping fields, valid by construction, sometimes with one relocation made to fail in
// a known way. A success must leave the image the model computes; a failure must leave the
// image untouched and name the failing relocation with the exact error.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <quorl_elf/relocation.hpp>

#include "test_support.hpp"
#include "veldran_fields.hpp"

namespace {

using namespace quorl_elf;
using testing_support::Bytes;
using testing_support::field_models;
using testing_support::FieldModel;
using testing_support::link_message;
using testing_support::load_field;

std::string hex(std::uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return out;
}

std::string unrepresentable(std::uint32_t type, std::uint64_t shown) {
  return "unrepresentable relocation type " + std::to_string(type) + " value 0x" + hex(shown);
}

// The largest value the field holds after scaling; the run relocation's field has 16 bits.
std::uint64_t largest_scaled(const FieldModel& f) { return f.type == 9 ? 0xFFFF : f.replaced; }

// What the field bits become for a scaled value: the run relocation scatters bits 12-15.
std::uint64_t placed(const FieldModel& f, std::uint64_t scaled) {
  return f.type == 9 ? ((scaled & 0xF000) << 4) | (scaled & 0xFFF) : scaled;
}

// One relocation of a generated table and what the model says it does.
struct Planned {
  Relocation relocation;
  const FieldModel* field;             // nullptr: type 0, or a relocation that fails
  std::uint64_t scaled;                // the field's contents on success
  std::optional<std::string> failure;  // the exact message when it must fail
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t next() { return rng_(); }

  // A scaled value biased towards the ends of the field's range.
  std::uint64_t scaled_value(const FieldModel& f) {
    const std::uint64_t max = largest_scaled(f);
    switch (rng_() % 4) {
      case 0:
        return 0;
      case 1:
        return max;
      default:
        return rng_() & max;
    }
  }

  // The resolved value whose field contents are `scaled`. A run relocation's value is a
  // multiple of 4 even when the image base is not; the shift drops the difference.
  static std::uint64_t value_for(const FieldModel& f, std::uint64_t scaled, std::uint32_t base) {
    std::uint64_t value = scaled << f.shift;
    if (f.relative) value += base;
    if (f.type == 9) value += (4 - base % 4) % 4;
    return value;
  }

  Planned valid(std::size_t image_size, std::uint32_t base) {
    const FieldModel& f = field_models[rng_() % field_models.size()];
    if (f.bytes > image_size || rng_() % 16 == 0) {  // type 0 patches nothing, anywhere
      return {{rng_() % 1000, 0, rng_()}, nullptr, 0, std::nullopt};
    }
    const std::uint64_t offset = rng_() % (image_size - f.bytes + 1);
    const std::uint64_t scaled = scaled_value(f);
    return {{offset, f.type, value_for(f, scaled, base)}, &f, scaled, std::nullopt};
  }

  // A relocation that must fail, with its message; one of the ways a type can fail.
  Planned failing(std::size_t image_size, std::uint32_t base) {
    const FieldModel& f = field_models[rng_() % field_models.size()];
    const std::uint64_t offset = f.bytes <= image_size ? rng_() % (image_size - f.bytes + 1) : 0;
    switch (rng_() % 5) {
      case 0: {  // an undefined type number
        const std::uint32_t type = rng_() % 2 == 0
                                       ? static_cast<std::uint32_t>(10 + rng_() % 4)
                                       : static_cast<std::uint32_t>(18 + rng_() % (0xFFFFFFFFu - 17));
        return {{offset, type, rng_()}, nullptr, 0, "unknown Veldran relocation " + std::to_string(type)};
      }
      case 1: {  // a field that does not fit where it starts, or an offset far past the end
        const std::uint64_t first_outside = f.bytes <= image_size ? image_size - f.bytes + 1 : 0;
        const std::uint64_t past = rng_() % 2 == 0 ? first_outside + rng_() % 4 : UINT64_MAX - rng_() % 8;
        const std::uint64_t value = value_for(f, scaled_value(f), base);
        return {{past, f.type, value},
                nullptr,
                0,
                f.type == 1 ? unrepresentable(1, value) : "relocation outside section"};
      }
      case 2:  // one step or a few beyond the largest scaled value (type 5 has no limit)
        if (f.type != 5) {
          const std::uint64_t scaled = largest_scaled(f) + 1 + rng_() % 4;
          return {{offset, f.type, value_for(f, scaled, base)}, nullptr, 0, unrepresentable(f.type, scaled)};
        }
        [[fallthrough]];
      case 3:  // not a multiple of the scale; type 6 shows the relative value
        if (f.shift != 0) {
          const std::uint64_t value =
              value_for(f, scaled_value(f), base) + 1 + rng_() % ((1u << f.shift) - 1);
          return {{offset, f.type, value},
                  nullptr,
                  0,
                  unrepresentable(f.type, f.type == 6 ? value - base : value)};
        }
        [[fallthrough]];
      default: {  // below the image base (a multiple of 4, for the run relocation)
        const std::uint32_t type = rng_() % 2 == 0 ? 6 : 9;
        if (base < 4) return {{offset, 1, 0x100}, nullptr, 0, unrepresentable(1, 0x100)};
        const std::uint64_t value = (base - 1 - rng_() % base) & ~std::uint64_t{type == 9 ? 3u : 0u};
        return {{offset, type, value}, nullptr, 0, unrepresentable(type, value)};
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

// The image the model computes for relocations that all succeed.
Bytes model_apply(Bytes image, const std::vector<Planned>& plan) {
  for (const Planned& p : plan) {
    if (p.field == nullptr) continue;
    const FieldModel& f = *p.field;
    const std::uint64_t offset = p.relocation.offset;
    const std::uint64_t field = (load_field(image, offset, f.bytes) & ~f.replaced) | placed(f, p.scaled);
    for (unsigned i = 0; i < f.bytes; ++i) image[offset + i] = static_cast<std::uint8_t>(field >> (8 * i));
  }
  return image;
}

TEST(RelocationBatch, RandomTablesMatchTheFieldModelOrFailWhole) {
  Generator gen(20261217);
  std::size_t applied = 0;
  std::size_t rejected = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    const std::uint32_t base =
        static_cast<std::uint32_t>(gen.next() % 4 == 0 ? gen.next() : gen.next() & 0xFFFFF000);
    Bytes image(gen.next() % 4 == 0 ? gen.next() % 8 : 8 + gen.next() % 40);  // small: fields overlap
    for (auto& b : image) b = static_cast<std::uint8_t>(gen.next());
    std::vector<Planned> plan(gen.next() % 24);
    for (auto& p : plan) p = gen.valid(image.size(), base);
    std::optional<std::size_t> failing;
    if (!plan.empty() && gen.next() % 2 == 0) {
      failing = gen.next() % plan.size();
      plan[*failing] = gen.failing(image.size(), base);
    }
    std::vector<Relocation> table;
    for (const auto& p : plan) table.push_back(p.relocation);
    const Bytes before = image;

    const auto result = apply_relocations(image, table, base);

    // The reference: one apply_relocation after the other, on a copy, up to the first failure.
    Bytes sequential = before;
    std::optional<std::size_t> first_failure;
    std::string sequential_message;
    for (std::size_t i = 0; i < table.size() && !first_failure; ++i) {
      const auto single = apply_relocation(sequential, table[i].offset, table[i].type, table[i].value, base);
      if (!single) {
        first_failure = i;
        sequential_message = link_message(single);
      }
    }

    if (!failing) {
      ++applied;
      ASSERT_TRUE(result.has_value())
          << "relocation " << result.error().index << ": " << result.error().error.message();
      ASSERT_EQ(image, model_apply(before, plan)) << "iteration " << iteration;
      ASSERT_FALSE(first_failure);
      ASSERT_EQ(image, sequential);
      continue;
    }
    ++rejected;
    const Planned& p = plan[*failing];
    ASSERT_FALSE(result.has_value()) << "iteration " << iteration << ": expected " << *p.failure;
    EXPECT_EQ(result.error().index, *failing);
    ASSERT_EQ(result.error().error.kind(), ErrorKind::Link);
    ASSERT_EQ(result.error().error.message(), *p.failure)
        << "type " << p.relocation.type << " offset " << p.relocation.offset << " value "
        << p.relocation.value;
    ASSERT_EQ(image, before) << "a rejected table changed the image";
    ASSERT_EQ(first_failure, failing);
    ASSERT_EQ(sequential_message, *p.failure);
  }
  EXPECT_GT(applied, 5000u);
  EXPECT_GT(rejected, 5000u);
}

// Fixed tables for what the random ones reach only by chance.
TEST(RelocationBatch, OrderOverlapAndTheFirstFailure) {
  constexpr std::uint32_t base = 0x4C000;
  const Bytes start = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  {
    // The word is written first, then its low 20 bits are patched, then the byte at 1.
    const Relocation table[] = {
        {0, veldran::word32, 0xFFFFFFFF}, {0, veldran::low20, 0xABCDE}, {1, veldran::byte8, 0x01}};
    Bytes image = start;
    ASSERT_TRUE(apply_relocations(image, table, base).has_value());
    EXPECT_EQ(image, (Bytes{0xDE, 0x01, 0xFA, 0xFF, 0x55, 0x66, 0x77, 0x88}));
  }
  {
    // Two bad relocations: the first in order is reported, the valid ones before it undone.
    const Relocation table[] = {
        {0, veldran::dword64, 0}, {6, veldran::word32, 1}, {0, 12, 0}, {0, veldran::byte8, 0x100}};
    Bytes image = start;
    const auto result = apply_relocations(image, table, base);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().index, 1u);
    EXPECT_EQ(result.error().error.message(), "relocation outside section");
    EXPECT_EQ(image, start);
  }
  {
    // Nothing to do: success, nothing touched, even on an empty image.
    Bytes image = start;
    EXPECT_TRUE(apply_relocations(image, {}, base).has_value());
    EXPECT_EQ(image, start);
    Bytes empty;
    const Relocation only_none[] = {{100, veldran::none, 7}};
    EXPECT_TRUE(apply_relocations(empty, {}, base).has_value());
    EXPECT_TRUE(apply_relocations(empty, only_none, base).has_value());
  }
}

}  // namespace
