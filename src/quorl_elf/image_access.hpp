// Internal helpers of the image operations: the bounds test and little-endian access of
// <quorl_elf/detail/bytes.hpp>, and the out-of-section error.
#pragma once

#include <quorl_elf/detail/bytes.hpp>
#include <quorl_elf/error.hpp>

namespace quorl_elf::detail {

// "relocation outside section"; built out of line so the callers' fast paths stay small.
[[nodiscard, gnu::cold, gnu::noinline]] ElfError outside_section();

}  // namespace quorl_elf::detail
