// Header-only UTF-8 decoding shared by the core (quoted form of messages) and the harness
// (captured output, report files). Invalid input is reported as one maximal invalid
// subsequence at a time, so that each can be replaced by a single U+FFFD, as Unicode
// recommends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorl::utf8 {

// U+FFFD, which stands for ill-formed input, and its UTF-8 form.
inline constexpr char32_t replacement_character = 0xFFFD;
inline constexpr std::string_view replacement_bytes = "\xEF\xBF\xBD";

struct Decoded {
  char32_t code_point;  // the scalar value, or replacement_character when !valid
  std::size_t length;   // bytes consumed, at least 1 when input is non-empty
  bool valid;
};

// Decodes the character at the front of `text` (which must not be empty). An ill-formed
// sequence consumes exactly its maximal subpart: the longest prefix of a well-formed
// sequence, or one byte when the first byte cannot start one. Never reads past the end.
[[nodiscard]] constexpr Decoded decode_front(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t needed = 0;    // continuation bytes after the lead
  unsigned char low = 0x80;  // allowed range of the first continuation byte
  unsigned char high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // excludes surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {replacement_character, 1, false};
  }

  std::size_t i = 1;
  for (; i <= needed; ++i) {
    if (i >= text.size()) return {replacement_character, i, false};
    const unsigned char next = byte(i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) return {replacement_character, i, false};
    cp = (cp << 6) | (next & 0x3Fu);
  }
  return {cp, i, true};
}

// `bytes` with each maximal ill-formed subsequence replaced by one U+FFFD; valid input
// comes back unchanged.
[[nodiscard]] inline std::string lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded decoded = decode_front(bytes);
    text.append(decoded.valid ? bytes.substr(0, decoded.length) : replacement_bytes);
    bytes.remove_prefix(decoded.length);
  }
  return text;
}

}  // namespace quorl::utf8
