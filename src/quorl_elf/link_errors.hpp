// The Link errors of the image operations. The messages of apply_relocation's failures are
// declared in <quorl_elf/detail/relocation_impl.hpp>, where its inline part calls them; all
// of them are built in link_errors.cpp, out of line, so the callers' success paths stay small.
#pragma once

#include <quorl_elf/error.hpp>

namespace quorl_elf::detail {

// "relocation outside section".
[[nodiscard, gnu::cold, gnu::noinline]] ElfError outside_section();

// A Link error with a fixed message.
[[nodiscard, gnu::cold, gnu::noinline]] ElfError link_error(const char* message);

}  // namespace quorl_elf::detail
