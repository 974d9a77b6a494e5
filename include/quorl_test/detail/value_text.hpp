// Text forms of the values that assert_eq() and must_succeed() show in failure messages,
// and the equality that assert_eq() tests. Not part of the public API.
#pragma once

#include <concepts>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorl_test::detail {

// `text` in double quotes, with \\ \" \n \r \t \0 and \u{h} for other control characters.
[[nodiscard]] std::string quoted_text(std::string_view text);

template <class T>
concept streamable = requires(std::ostream& out, const T& value) { out << value; };

template <class T>
inline constexpr bool is_char_array_v =
    std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>;

template <class T>
[[nodiscard]] std::string streamed_text(const T& value) {
  static_assert(streamable<T>, "quorl_test needs an operator<< that writes this type to a std::ostream");
  std::ostringstream out;
  if constexpr (std::is_floating_point_v<T>) {
    out.precision(std::numeric_limits<T>::max_digits10);
  }
  out << value;
  return std::move(out).str();
}

template <class T>
[[nodiscard]] std::string value_text(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {  // char types too: always a number
    if constexpr (std::is_signed_v<T>) {
      return std::to_string(static_cast<long long>(value));
    } else {
      return std::to_string(static_cast<unsigned long long>(value));
    }
  } else if constexpr (std::is_enum_v<T>) {
    return value_text(std::to_underlying(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return quoted_text(std::string_view(value));
  } else {
    return streamed_text(value);
  }
}

template <class T>
[[nodiscard]] bool values_equal(const T& left, const T& right) {
  if constexpr (is_char_array_v<T>) {  // compare the texts, not the addresses
    return std::string_view(left) == std::string_view(right);
  } else {
    return static_cast<bool>(left == right);
  }
}

}  // namespace quorl_test::detail
