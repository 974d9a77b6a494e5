// Thread naming through pthread_setname_np, truncated at a UTF-8 character boundary.
#include "quorl_test/run/thread_name.hpp"

#include <pthread.h>

#include <array>
#include <cstddef>

namespace quorl_test::detail {

std::string os_thread_name(std::string_view name) {
  constexpr std::size_t limit = 15;  // 16 bytes with the terminating NUL
  if (name.size() <= limit) return std::string(name);
  std::size_t end = limit;
  // Back off continuation bytes (10xxxxxx) so the cut falls before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

void set_os_thread_name(std::string_view name) {
  const std::string truncated = os_thread_name(name);
  (void)pthread_setname_np(pthread_self(), truncated.c_str());
}

std::string current_os_thread_name() {
  std::array<char, 16> buffer{};
  if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  return std::string(buffer.data());
}

}  // namespace quorl_test::detail
