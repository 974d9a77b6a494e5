// Umbrella header of the quorl_elf core: errors, image access, alignment and relocations.
//
//   #include <quorl_elf/quorl_elf.hpp>
//
//   // Patches one resolved relocation into a section; prints why when it cannot.
//   bool patch(std::span<std::uint8_t> section, std::uint64_t offset, std::uint32_t type,
//              std::uint64_t value, std::uint32_t image_base) {
//     auto applied = quorl_elf::apply_relocation(section, offset, type, value, image_base);
//     if (!applied) std::cerr << applied.error() << '\n';  // type 12: Link("unknown Veldran relocation 12")
//     return applied.has_value();
//   }
#pragma once

#include <quorl_elf/error.hpp>
#include <quorl_elf/image.hpp>
#include <quorl_elf/relocation.hpp>
