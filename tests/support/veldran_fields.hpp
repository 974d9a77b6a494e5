// What each defined Veldran relocation type does to an image, stated from the field layout
// independently of the library's own tables. Shared by the property tests and the fuzzers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quorl_elf::testing_support {

struct FieldModel {
  std::uint32_t type;
  unsigned bytes;          // width of the field at the offset
  std::uint64_t replaced;  // bits of the little-endian field that the type replaces
  unsigned shift;          // the field holds value >> shift
  bool relative;           // the field holds (value - image_base) >> shift
};

inline constexpr std::array<FieldModel, 13> field_models{{
    {1, 1, 0xFF, 0, false},
    {2, 2, 0xFFFF, 0, false},
    {3, 4, 0x000FFFFF, 0, false},
    {4, 4, 0xFFFFFFFF, 0, false},
    {5, 8, UINT64_MAX, 0, false},
    {6, 2, 0xFFFF, 2, true},
    {7, 4, 0x0003FFFF, 2, false},
    {8, 4, 0x0007FFFF, 2, false},
    {9, 4, 0x000F0FFF, 2, true},
    {14, 2, 0xFFFF, 3, false},
    {15, 2, 0xFFFF, 4, false},
    {16, 2, 0xFFFF, 5, false},
    {17, 4, 0x001FFFFF, 0, false},
}};

// The model of a type with a field, or nullptr (type 0 and the undefined types).
constexpr const FieldModel* field_of(std::uint32_t type) {
  for (const auto& model : field_models) {
    if (model.type == type) return &model;
  }
  return nullptr;
}

inline std::uint64_t load_field(std::span<const std::uint8_t> image, std::uint64_t offset, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= std::uint64_t{image[offset + i]} << (8 * i);
  return v;
}

// The value a field holds, undoing the scatter of the run relocation, the scale and the base.
inline std::uint64_t read_back(const FieldModel& f, std::uint64_t raw, std::uint32_t image_base) {
  std::uint64_t scaled = raw & f.replaced;
  if (f.type == 9) scaled = ((raw >> 16) & 0xF) << 12 | (raw & 0xFFF);
  return (scaled << f.shift) + (f.relative ? image_base : 0);
}

}  // namespace quorl_elf::testing_support
