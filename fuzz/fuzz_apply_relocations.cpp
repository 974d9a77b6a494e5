// Fuzzes apply_relocations with arbitrary tables against apply_relocation called once per
// relocation, in order, on a copy of the image: on success both images are equal; on
// failure the image is byte-identical to before, and the index and the error are those of
// the first single call that fails. check_relocation must agree with every single call.
//
// Input: base (u32), image length (u8, taken modulo 48), the image bytes, then relocations
// (at most 64) of a flags byte followed by the offset, the type and the value, each narrow
// or full width as the flags choose, so that small tables with overlapping fields and
// accepted values are the common case.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <quorl_elf/relocation.hpp>

#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl_elf;
  fuzzing::Input input(data, size);
  const auto image_base = input.take<std::uint32_t>();
  std::vector<std::uint8_t> image(input.take<std::uint8_t>() % 48);
  for (auto& byte : image) byte = input.take<std::uint8_t>();

  std::vector<Relocation> table;
  while (!input.rest().empty() && table.size() < 64) {
    const auto flags = input.take<std::uint8_t>();
    Relocation r{};
    r.offset =
        (flags & 1) != 0 ? input.take<std::uint64_t>() : input.take<std::uint8_t>() % (image.size() + 4);
    r.type = (flags & 2) != 0 ? input.take<std::uint32_t>() : input.take<std::uint8_t>() % 20u;
    switch ((flags >> 2) & 3) {
      case 0:
        r.value = input.take<std::uint64_t>();
        break;
      case 1:
        r.value = input.take<std::uint16_t>();
        break;
      case 2:  // near the image base, for the image-relative types
        r.value = std::uint64_t{image_base} + input.take<std::uint32_t>() % 0x50000;
        break;
      default:
        r.value = input.take<std::uint32_t>() & 0x3FFFFF;
        break;
    }
    table.push_back(r);
  }

  const std::vector<std::uint8_t> before = image;
  std::vector<std::uint8_t> sequential = before;
  std::size_t first_failure = table.size();
  Result<void> single{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Relocation& r = table[i];
    const auto checked = check_relocation(sequential.size(), r.offset, r.type, r.value, image_base);
    single = apply_relocation(sequential, r.offset, r.type, r.value, image_base);
    if (checked.has_value() != single.has_value()) std::abort();
    if (!single) {
      if (checked.error().message() != single.error().message()) std::abort();
      first_failure = i;
      break;
    }
  }

  const auto result = apply_relocations(image, table, image_base);
  if (result) {
    if (first_failure != table.size() || image != sequential) std::abort();
    return 0;
  }
  const BatchError& error = result.error();
  if (image != before || error.index != first_failure || first_failure == table.size()) std::abort();
  if (error.error.kind() != ErrorKind::Link || error.error.message() != single.error().message())
    std::abort();
  return 0;
}
