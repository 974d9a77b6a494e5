// Umbrella header of the quorl_elf core: errors, image access, alignment and relocations.
#pragma once

#include <quorl_elf/error.hpp>
#include <quorl_elf/image.hpp>
#include <quorl_elf/relocation.hpp>
