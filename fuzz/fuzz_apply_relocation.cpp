// Fuzzes apply_relocation with arbitrary images, offsets, types, values and bases: it never
// crashes; a failure leaves the image byte-identical; a success changes only the bytes of
// the type's field and only the bits the type replaces.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <quorl_elf/relocation.hpp>

#include "fuzz_input.hpp"
#include "veldran_fields.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl_elf;
  fuzzing::Input input(data, size);
  const auto selector = input.take<std::uint8_t>();
  // Mostly small offsets and types so that the interesting paths are reached; sometimes raw.
  std::uint64_t offset = input.take<std::uint64_t>();
  if ((selector & 1) == 0) offset %= 16;
  std::uint32_t type = input.take<std::uint32_t>();
  if ((selector & 2) == 0) type %= 20;
  const auto value = input.take<std::uint64_t>();
  const auto image_base = input.take<std::uint32_t>();
  std::vector<std::uint8_t> image(input.rest().begin(), input.rest().end());
  const std::vector<std::uint8_t> before = image;

  const auto result = apply_relocation(image, offset, type, value, image_base);
  if (!result) {
    if (image != before || result.error().kind() != ErrorKind::Link) std::abort();
    return 0;
  }
  const auto* field = testing_support::field_of(type);
  if (field == nullptr) {
    if (type != 0 || image != before) std::abort();
    return 0;
  }
  if (offset > image.size() || field->bytes > image.size() - offset) std::abort();
  for (std::size_t i = 0; i < image.size(); ++i) {
    if ((i < offset || i >= offset + field->bytes) && image[i] != before[i]) std::abort();
  }
  const std::uint64_t old_field = testing_support::load_field(before, offset, field->bytes);
  const std::uint64_t new_field = testing_support::load_field(image, offset, field->bytes);
  if ((old_field & ~field->replaced) != (new_field & ~field->replaced)) std::abort();
  const std::uint64_t dropped = type == 9 ? (value - image_base) & 3 : 0;
  if (testing_support::read_back(*field, new_field, image_base) != value - dropped) std::abort();
  return 0;
}
