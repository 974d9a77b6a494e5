// The body of a printing check: 1 KiB written to std::cout, the same code for both
// harnesses (quorl_test captures it, GoogleTest lets it through).
#pragma once

namespace harness_bench {

// Writes 16 lines of 64 bytes (63 characters and a newline) to std::cout, one insertion
// per line, without flushing.
void print_kibibyte();

}  // namespace harness_bench
