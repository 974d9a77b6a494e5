// Patches one relocation through the installed library and prints the resulting word.
#include <cstdint>
#include <iostream>
#include <vector>

#include <quorl_elf/quorl_elf.hpp>

int main() {
  std::vector<std::uint8_t> image{0x00, 0x00, 0xF0, 0xFF};
  if (auto done = quorl_elf::apply_relocation(image, 0, quorl_elf::veldran::low20, 0xABCDE, 0x4C000); !done) {
    std::cerr << done.error() << '\n';
    return 1;
  }
  std::cout << std::hex << quorl_elf::read_u32(image, 0).value() << '\n';
  auto error = quorl_elf::align_address(0xFFFFFFF1, 16);
  std::cout << error.error() << '\n';
  return 0;
}
