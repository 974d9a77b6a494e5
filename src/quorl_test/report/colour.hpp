// The colours of outcome words on a terminal: the one home of the escape codes.
#pragma once

#include <string>
#include <string_view>

namespace quorl_test::detail {

struct Colour {
  static constexpr std::string_view green = "\x1b[32m";   // passed
  static constexpr std::string_view red = "\x1b[31m";     // failed
  static constexpr std::string_view yellow = "\x1b[33m";  // ignored
  static constexpr std::string_view reset = "\x1b[0m";
};

// `word` in `code`, or as it is when colour is off.
[[nodiscard]] inline std::string paint(std::string_view word, std::string_view code, bool colour) {
  if (!colour) return std::string(word);
  std::string text(code);
  text.append(word);
  text.append(Colour::reset);
  return text;
}

}  // namespace quorl_test::detail
