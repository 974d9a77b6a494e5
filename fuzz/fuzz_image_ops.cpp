// Fuzzes read_u32, write, align and align_address against their defining properties.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <quorl_elf/image.hpp>

#include "fuzz_input.hpp"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

bool inside(std::uint64_t size, std::uint64_t offset, std::uint64_t n) {
  std::uint64_t end = 0;
  return !__builtin_add_overflow(offset, n, &end) && end <= size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl_elf;
  fuzzing::Input input(data, size);
  const auto selector = input.take<std::uint8_t>();
  std::uint64_t offset = input.take<std::uint64_t>();
  if ((selector & 1) == 0) offset %= 32;
  const auto value = input.take<std::uint64_t>();
  std::uint64_t alignment = input.take<std::uint64_t>();
  if ((selector & 2) == 0) alignment = std::uint64_t{1} << (alignment % 64);
  const std::size_t write_length = input.take<std::uint8_t>() % 12;
  std::vector<std::uint8_t> image(input.rest().begin(), input.rest().end());

  // read_u32: succeeds exactly when the four bytes lie inside, with the little-endian word.
  const auto word = read_u32(image, offset);
  check(word.has_value() == inside(image.size(), offset, 4));
  if (word) {
    std::uint32_t expected = 0;
    for (int i = 3; i >= 0; --i) expected = expected << 8 | image[offset + static_cast<unsigned>(i)];
    check(*word == expected);
  }

  // write: all or nothing, and only the addressed bytes.
  std::vector<std::uint8_t> bytes(write_length);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (i % 8 * 8));
  const std::vector<std::uint8_t> before = image;
  const auto written = write(image, offset, bytes);
  check(written.has_value() == inside(image.size(), offset, bytes.size()));
  for (std::size_t i = 0; i < image.size(); ++i) {
    const bool addressed = written && i >= offset && i - offset < bytes.size();
    check(image[i] == (addressed ? bytes[i - offset] : before[i]));
  }

  // align: the smallest multiple of a power of two not below the value, or the right error.
  const bool power_of_two = alignment != 0 && (alignment & (alignment - 1)) == 0;
  const auto aligned = align(value, alignment);
  if (!power_of_two) {
    check(!aligned && aligned.error().message() == "non-power-of-two section alignment");
  } else if (value > UINT64_MAX - (alignment - 1)) {
    check(!aligned && aligned.error().message() == "alignment overflow");
  } else {
    check(aligned && *aligned % alignment == 0 && *aligned >= value && *aligned - value < alignment);
  }

  // align_address agrees with align on the widened address.
  const auto address = static_cast<std::uint32_t>(value);
  const auto aligned_address = align_address(address, alignment);
  const auto wide = align(address, alignment);
  if (!wide) {
    check(!aligned_address && aligned_address.error().message() == wide.error().message());
  } else if (*wide > UINT32_MAX) {
    check(!aligned_address && aligned_address.error().message() == "aligned address overflow");
  } else {
    check(aligned_address && *aligned_address == *wide);
  }
  return 0;
}
