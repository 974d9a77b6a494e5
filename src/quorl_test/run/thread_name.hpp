// Names of check threads as the operating system sees them (at most 15 bytes on Linux).
#pragma once

#include <string>
#include <string_view>

namespace quorl_test::detail {

// The longest prefix of `name` that fits the 15-byte limit without splitting a UTF-8
// character.
[[nodiscard]] std::string os_thread_name(std::string_view name);

// Sets the calling thread's name (truncated as os_thread_name() does); best effort.
void set_os_thread_name(std::string_view name);

// The calling thread's name as the operating system reports it; empty if unavailable.
[[nodiscard]] std::string current_os_thread_name();

}  // namespace quorl_test::detail
