// The check table of quorl_elf_selfcheck: the three built-in checks of the core, in
// ascending order of their names.
#pragma once

#include <span>

#include <quorl_test/harness.hpp>

namespace tests {

void applies_veldran_fields();
void run_relocation_is_image_relative();
void section_alignment_uses_absolute_image_address();

// The table handed to the harness; its records name src/selfcheck/checks.cpp as their
// source file and the span of each check's function name in it.
[[nodiscard]] std::span<const quorl_test::CheckDescriptor> check_table() noexcept;

}  // namespace tests
