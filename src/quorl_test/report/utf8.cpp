// Lossy UTF-8 decoding for captured output.
#include "quorl_test/report/utf8.hpp"

#include "common/utf8_decode.hpp"

namespace quorl_test::detail {

// Decodes sequence by sequence from the front, copying the valid ones and replacing the others.
std::string lossy_utf8(std::string_view bytes) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string text;
  // Only a first guess, since one ill-formed byte can grow into three.
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto decoded = quorl::utf8::decode_front(bytes);
    text.append(decoded.valid ? bytes.substr(0, decoded.length) : replacement);
    bytes.remove_prefix(decoded.length);
  }
  return text;
}

}  // namespace quorl_test::detail
