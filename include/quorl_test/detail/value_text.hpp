// Text forms of the values that assertions and must_succeed() show in failure messages.
// Every type prints without user code: numbers, characters, strings, pointers, enums,
// optional, variant, pairs and tuples, ranges, anything with an operator<<, and a fixed
// placeholder for the rest. The formatting itself is out of line; the templates here only
// choose it. Not part of the public API (the customisation point is
// quorl_test::ValuePrinter in <quorl_test/assertions.hpp>).
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorl_test {

// Specialise with `static std::string print(const T&)` to choose how values of T are shown
// in failure messages; it comes before every built-in form.
template <class T>
struct ValuePrinter;

}  // namespace quorl_test

namespace quorl_test::detail {

// `text` in double quotes, with \\ \" \n \r \t \0 and \u{h} for other control characters.
[[nodiscard]] std::string quoted_text(std::string_view text);

// The out-of-line forms of the built-in types.
[[nodiscard]] std::string signed_text(long long value);
[[nodiscard]] std::string unsigned_text(unsigned long long value);
[[nodiscard]] std::string character_text(char32_t code, bool narrow);  // 'a', '\n', '\x80', U+00E9
[[nodiscard]] std::string floating_text(float value);                  // shortest exact form
[[nodiscard]] std::string floating_text(double value);
[[nodiscard]] std::string floating_text(long double value);
[[nodiscard]] std::string pointer_text(const void* address);  // 0x7f..., or nullptr
inline constexpr std::string_view unprintable_text = "<unprintable value>";
inline constexpr std::size_t range_print_limit = 100;  // elements shown before "..."

// An std::ostream over a string, out of line so that this header needs no <sstream>.
class TextStream {
 public:
  TextStream();
  ~TextStream();
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  [[nodiscard]] std::ostream& stream() noexcept;
  [[nodiscard]] std::string take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class T>
concept streamable = requires(std::ostream& out, const T& value) { out << value; };

template <class T>
concept custom_printed = requires(const T& value) {
  { ValuePrinter<T>::print(value) } -> std::convertible_to<std::string>;
};

template <class T>
concept iterable = requires(const T& value) {
  std::begin(value) != std::end(value);
  *std::begin(value);
};

template <class T>
concept tuple_like = requires { std::tuple_size<T>::value; };

template <class T>
inline constexpr bool is_character_v =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <class T>
inline constexpr bool is_char_array_v =
    std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

template <class T>
[[nodiscard]] std::string streamed_text(const T& value) {
  TextStream text;
  text.stream() << value;
  return text.take();
}

template <class T>
[[nodiscard]] std::string value_text(const T& value);

template <class T>
[[nodiscard]] std::string range_text(const T& range) {
  std::string text = "[";
  std::size_t shown = 0;
  for (auto it = std::begin(range), end = std::end(range); it != end; ++it) {
    if (shown == range_print_limit) {
      text.append(", ...");
      break;
    }
    if (shown++ != 0) text.append(", ");
    text.append(value_text(*it));
  }
  text.push_back(']');
  return text;
}

template <class T>
[[nodiscard]] std::string tuple_text(const T& tuple) {
  std::string text = "(";
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    using std::get;
    ((text.append(I == 0 ? "" : ", ").append(value_text(get<I>(tuple)))), ...);
  }(std::make_index_sequence<std::tuple_size_v<T>>{});
  text.push_back(')');
  return text;
}

template <class T>
[[nodiscard]] std::string value_text(const T& value) {
  if constexpr (custom_printed<T>) {
    return std::string(ValuePrinter<T>::print(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (is_character_v<T>) {
    return character_text(static_cast<char32_t>(static_cast<std::make_unsigned_t<T>>(value)), sizeof(T) == 1);
  } else if constexpr (std::is_integral_v<T>) {  // signed char and unsigned char too: a number
    if constexpr (std::is_signed_v<T>) {
      return signed_text(value);
    } else {
      return unsigned_text(value);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    return floating_text(value);
  } else if constexpr (std::is_enum_v<T>) {
    return value_text(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_null_pointer_v<T>) {
    return "nullptr";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    if constexpr (std::is_pointer_v<T>) {
      if (value == nullptr) return "nullptr";
    }
    return quoted_text(std::string_view(value));
  } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
    return pointer_text(reinterpret_cast<const void*>(value));
  } else if constexpr (std::is_pointer_v<T>) {
    return pointer_text(const_cast<const void*>(static_cast<const volatile void*>(value)));
  } else if constexpr (is_optional<T>::value) {
    return value.has_value() ? value_text(*value) : std::string("nullopt");
  } else if constexpr (is_variant<T>::value) {
    if (value.valueless_by_exception()) return "<valueless variant>";
    std::string text = std::visit([](const auto& held) { return value_text(held); }, value);
    return text.append(" (alternative ").append(unsigned_text(value.index())).append(")");
  } else if constexpr (streamable<T>) {
    return streamed_text(value);
  } else if constexpr (iterable<T>) {
    return range_text(value);
  } else if constexpr (tuple_like<T>) {
    return tuple_text(value);
  } else {
    return std::string(unprintable_text);
  }
}

}  // namespace quorl_test::detail
