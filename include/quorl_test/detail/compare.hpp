// The comparisons behind the assertions: sound across mixed types. Integers of different
// signedness or width compare by value, a floating-point operand is never narrowed to the
// other side's type, and two C strings compare by their text. Not part of the public API.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include <quorl_test/detail/value_text.hpp>

namespace quorl_test::detail {

enum class Relation { equal, not_equal, less, less_equal, greater, greater_equal };

template <class T>
inline constexpr bool is_number_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
inline constexpr bool is_c_string_v =
    is_char_array_v<T> ||
    (std::is_pointer_v<T> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>);

template <class T>
inline constexpr bool dependent_false_v = false;

// `order` (a value that compares with 0 the way left compares with right) under `relation`.
template <Relation relation, class O>
[[nodiscard]] constexpr bool satisfies(const O& order) {
  if constexpr (relation == Relation::equal) return order == 0;
  if constexpr (relation == Relation::not_equal) return order != 0;
  if constexpr (relation == Relation::less) return order < 0;
  if constexpr (relation == Relation::less_equal) return order <= 0;
  if constexpr (relation == Relation::greater) return order > 0;
  if constexpr (relation == Relation::greater_equal) return order >= 0;
}

template <Relation relation, class L, class R>
[[nodiscard]] constexpr bool built_in_holds(const L& left, const R& right) {
  if constexpr (relation == Relation::equal) return static_cast<bool>(left == right);
  if constexpr (relation == Relation::not_equal) return static_cast<bool>(left != right);
  if constexpr (relation == Relation::less) return static_cast<bool>(left < right);
  if constexpr (relation == Relation::less_equal) return static_cast<bool>(left <= right);
  if constexpr (relation == Relation::greater) return static_cast<bool>(left > right);
  if constexpr (relation == Relation::greater_equal) return static_cast<bool>(left >= right);
}

template <Relation relation, class L, class R>
concept built_in_comparable =
    (relation == Relation::equal && requires(const L& l, const R& r) { static_cast<bool>(l == r); }) ||
    (relation == Relation::not_equal && requires(const L& l, const R& r) { static_cast<bool>(l != r); }) ||
    (relation == Relation::less && requires(const L& l, const R& r) { static_cast<bool>(l < r); }) ||
    (relation == Relation::less_equal && requires(const L& l, const R& r) { static_cast<bool>(l <= r); }) ||
    (relation == Relation::greater && requires(const L& l, const R& r) { static_cast<bool>(l > r); }) ||
    (relation == Relation::greater_equal && requires(const L& l, const R& r) { static_cast<bool>(l >= r); });

// Whether `left relation right` holds.
template <Relation relation, class L, class R>
[[nodiscard]] constexpr bool holds(const L& left, const R& right) {
  if constexpr (is_number_v<L> && is_number_v<R>) {  // by value, characters as their codes
    const auto l = +left;
    const auto r = +right;
    return satisfies<relation>(std::cmp_less(l, r) ? -1 : std::cmp_less(r, l) ? 1 : 0);
  } else if constexpr ((is_number_v<L> && std::is_floating_point_v<R>) ||
                       (std::is_floating_point_v<L> && is_number_v<R>)) {
    // long double holds every 64-bit integer and every float and double exactly.
    return built_in_holds<relation>(static_cast<long double>(left), static_cast<long double>(right));
  } else if constexpr (is_c_string_v<L> && is_c_string_v<R>) {  // the texts, not the addresses
    const char* const l = left;
    const char* const r = right;
    if (l == nullptr || r == nullptr) return satisfies<relation>((l != nullptr) - (r != nullptr));
    return satisfies<relation>(std::string_view(l).compare(std::string_view(r)));
  } else if constexpr (built_in_comparable<relation, L, R>) {
    return built_in_holds<relation>(left, right);  // floating point: the wider type
  } else {
    static_assert(dependent_false_v<L>, "quorl_test: the two values of this assertion cannot be compared");
    return false;
  }
}

// The text of `value` as the comparison with a value of type Other saw it: a float compared
// with a double is shown as the double it became, so that the two texts differ.
template <class Other, class T>
[[nodiscard]] std::string compared_text(const T& value) {
  if constexpr (std::is_floating_point_v<T> && std::is_floating_point_v<Other> && !std::is_same_v<T, Other>) {
    return value_text(static_cast<std::common_type_t<T, Other>>(value));
  } else {
    return value_text(value);
  }
}

}  // namespace quorl_test::detail
