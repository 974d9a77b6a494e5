// The assertions of quorl_test: steps that end the check at their first failure, with a
// message that shows the values involved. <quorl_test/harness.hpp> includes this header.
//
//   void parses_header() {
//     const Header header = parse_header(bytes);
//     QUORL_TEST_NOTE("input " + name);                  // shown with any failure below
//     QUORL_TEST_ASSERT(header.version == 3);            // assertion `header.version == 3` failed
//                                                        //   left: 2
//                                                        //  right: 3
//     quorl_test::assert_lt(header.size, bytes.size());  // sound across signedness and width
//     quorl_test::assert_near(header.scale, 0.25, 1e-9);
//     quorl_test::assert_contains(header.name, "elf");
//     QUORL_TEST_ASSERT_THROWS(parse_header({}), std::invalid_argument);
//     if (!network_available()) quorl_test::skip("needs a network");
//   }
//
// Values are shown without user code (numbers, characters, strings, pointers, enums,
// optional, variant, pairs, tuples, ranges, operator<<), or through a specialisation of
// quorl_test::ValuePrinter. docs/writing-checks.md lists every message.
//
// QUORL_TEST_ASSERT takes a comparison apart at its top-level operator: `a == b`, `a != b`,
// `a < b`, `a <= b`, `a > b`, `a >= b`; the operands (`a + b * c == d`, `f(x) < 3`, `!a`)
// are evaluated as the language groups them, and so is an expression without a
// comparison, which is asserted by its value (`flags & mask`). `a == b && c`, `a || b`,
// `a == b == c`, `a == b & c` do not compile (a static_assert says so): write them in parentheses,
// QUORL_TEST_ASSERT((a == b && c)), which asserts the value without showing operands. The
// conditional operator and assignments need the parentheses too.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <quorl_test/detail/compare.hpp>
#include <quorl_test/detail/steps.hpp>
#include <quorl_test/detail/value_text.hpp>

namespace quorl_test {

namespace detail {

template <Relation relation, class L, class R>
void assert_relation(const L& left, const R& right, std::string_view expression,
                     const std::source_location& where) {
  if (!holds<relation>(left, right)) {
    fail_comparison(expression, compared_text<R>(left), compared_text<L>(right), where);
  }
  step_passed(where);
}

template <class T>
[[nodiscard]] bool is_null_text(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr;
  } else {
    return false;
  }
}

// Whether `text` holds `part`: a substring or a character of a string, an element equal to
// `part` of a range.
template <class Text, class Part>
[[nodiscard]] bool contains(const Text& text, const Part& part) {
  if constexpr (std::is_convertible_v<const Text&, std::string_view>) {
    if (is_null_text(text)) return false;
    const std::string_view haystack(text);
    if constexpr (std::is_same_v<Part, char>) {
      return haystack.find(part) != std::string_view::npos;
    } else if constexpr (std::is_convertible_v<const Part&, std::string_view>) {
      if (is_null_text(part)) return false;
      return haystack.find(std::string_view(part)) != std::string_view::npos;
    } else {
      static_assert(dependent_false_v<Part>, "assert_contains looks in a string for a string or a char");
      return false;
    }
  } else if constexpr (iterable<Text>) {
    for (const auto& element : text) {
      if (holds<Relation::equal>(element, part)) return true;
    }
    return false;
  } else {
    static_assert(dependent_false_v<Text>, "assert_contains looks in a string or a range");
    return false;
  }
}

}  // namespace detail

// Equality assertion: ends the check unless `left == right`. The failure message is
// "assertion `left == right` failed" and the two values on "  left: " and " right: "
// lines. The comparison is sound across types: see docs/writing-checks.md.
template <class L, class R = L>
void assert_eq(const L& left, const R& right, std::source_location where = std::source_location::current()) {
  if (!detail::holds<detail::Relation::equal>(left, right)) {
    detail::fail_assert_eq(detail::compared_text<R>(left), detail::compared_text<L>(right), where);
  }
  detail::step_passed(where);
}

// The other comparisons, with the messages "assertion `left != right` failed" and so on.
template <class L, class R = L>
void assert_ne(const L& left, const R& right, std::source_location where = std::source_location::current()) {
  detail::assert_relation<detail::Relation::not_equal>(left, right, "left != right", where);
}

template <class L, class R = L>
void assert_lt(const L& left, const R& right, std::source_location where = std::source_location::current()) {
  detail::assert_relation<detail::Relation::less>(left, right, "left < right", where);
}

template <class L, class R = L>
void assert_le(const L& left, const R& right, std::source_location where = std::source_location::current()) {
  detail::assert_relation<detail::Relation::less_equal>(left, right, "left <= right", where);
}

template <class L, class R = L>
void assert_gt(const L& left, const R& right, std::source_location where = std::source_location::current()) {
  detail::assert_relation<detail::Relation::greater>(left, right, "left > right", where);
}

template <class L, class R = L>
void assert_ge(const L& left, const R& right, std::source_location where = std::source_location::current()) {
  detail::assert_relation<detail::Relation::greater_equal>(left, right, "left >= right", where);
}

// Ends the check unless left and right differ by at most `tolerance` (equal infinities
// pass; a NaN never does). A negative or NaN tolerance fails the step as an error.
template <class L, class R, class T>
void assert_near(const L& left, const R& right, const T& tolerance,
                 std::source_location where = std::source_location::current()) {
  static_assert(detail::is_number_v<L> || std::is_floating_point_v<L>, "assert_near compares numbers");
  static_assert(detail::is_number_v<R> || std::is_floating_point_v<R>, "assert_near compares numbers");
  static_assert(detail::is_number_v<T> || std::is_floating_point_v<T>,
                "assert_near needs a number as tolerance");
  using C = std::common_type_t<L, R, T, double>;
  const C limit = static_cast<C>(tolerance);
  if (!(limit >= 0)) detail::fail_bad_tolerance(detail::value_text(tolerance), where);
  const C l = static_cast<C>(left);
  const C r = static_cast<C>(right);
  if (!(l == r || (l > r ? l - r : r - l) <= limit)) {
    detail::fail_near(detail::value_text(left), detail::value_text(right), detail::value_text(tolerance),
                      where);
  }
  detail::step_passed(where);
}

// Ends the check unless `text` contains `part`: a substring or character of a string, or
// an element equal to `part` of a range. The message is "assertion `left contains right`
// failed" with the two values.
template <class Text, class Part>
void assert_contains(const Text& text, const Part& part,
                     std::source_location where = std::source_location::current()) {
  if (!detail::contains(text, part)) {
    detail::fail_comparison("left contains right", detail::value_text(text), detail::value_text(part), where);
  }
  detail::step_passed(where);
}

// Ends the check as ignored, not failed: it is reported like an ignored check, with
// `reason`, and counted as ignored. Call it from the check's own thread.
[[noreturn]] void skip(std::string_view reason);

namespace detail {

template <class L, class R, Relation relation>
struct Comparison;

// The operand left of the top-level operator of a QUORL_TEST_ASSERT expression. T is a
// const reference to the operand, or a value computed from it.
template <class T>
struct Operand {
  T value;
  using Value = std::remove_cvref_t<T>;

  template <class R>
  Comparison<Value, R, Relation::equal> operator==(const R& right) const {
    return {value, right};
  }
  template <class R>
  Comparison<Value, R, Relation::not_equal> operator!=(const R& right) const {
    return {value, right};
  }
  template <class R>
  Comparison<Value, R, Relation::less> operator<(const R& right) const {
    return {value, right};
  }
  template <class R>
  Comparison<Value, R, Relation::less_equal> operator<=(const R& right) const {
    return {value, right};
  }
  template <class R>
  Comparison<Value, R, Relation::greater> operator>(const R& right) const {
    return {value, right};
  }
  template <class R>
  Comparison<Value, R, Relation::greater_equal> operator>=(const R& right) const {
    return {value, right};
  }
  // The arithmetic, shift and bitwise operators: the expression's value, as the language
  // groups it (the decomposer binds more strongly than all of them), becomes the operand.
#define QUORL_TEST_DETAIL_FORWARD(op)                                                                      \
  template <class R>                                                                                       \
  Operand<decltype(std::declval<const Value&>() op std::declval<const R&>())> operator op(const R & right) \
      const {                                                                                              \
    return {value op right};                                                                               \
  }
  QUORL_TEST_DETAIL_FORWARD(*)
  QUORL_TEST_DETAIL_FORWARD(/)
  QUORL_TEST_DETAIL_FORWARD(%)
  QUORL_TEST_DETAIL_FORWARD(+)
  QUORL_TEST_DETAIL_FORWARD(-)
  QUORL_TEST_DETAIL_FORWARD(<<)
  QUORL_TEST_DETAIL_FORWARD(>>)
  QUORL_TEST_DETAIL_FORWARD(&)
  QUORL_TEST_DETAIL_FORWARD(|)
  QUORL_TEST_DETAIL_FORWARD(^)
#undef QUORL_TEST_DETAIL_FORWARD
  template <class R>
  void operator&&(const R&) const {
    static_assert(
        dependent_false_v<R>,
        "QUORL_TEST_ASSERT(a && b) is not taken apart: write QUORL_TEST_ASSERT((a && b)) or assert each");
  }
  template <class R>
  void operator||(const R&) const {
    static_assert(dependent_false_v<R>,
                  "QUORL_TEST_ASSERT(a || b) is not taken apart: write QUORL_TEST_ASSERT((a || b))");
  }
};

// `left relation right`, taken apart.
template <class L, class R, Relation relation>
struct Comparison {
  const L& left;
  const R& right;

#define QUORL_TEST_DETAIL_REJECT(op)                                                                       \
  template <class X>                                                                                       \
  void operator op(const X&) const {                                                                       \
    static_assert(dependent_false_v<X>,                                                                    \
                  "QUORL_TEST_ASSERT takes apart one comparison: put the whole expression in parentheses " \
                  "(QUORL_TEST_ASSERT((a == b " #op " c))) or assert each part");                          \
  }
  QUORL_TEST_DETAIL_REJECT(&&)
  QUORL_TEST_DETAIL_REJECT(||)
  QUORL_TEST_DETAIL_REJECT(==)
  QUORL_TEST_DETAIL_REJECT(!=)
  QUORL_TEST_DETAIL_REJECT(<)
  QUORL_TEST_DETAIL_REJECT(<=)
  QUORL_TEST_DETAIL_REJECT(>)
  QUORL_TEST_DETAIL_REJECT(>=)
  QUORL_TEST_DETAIL_REJECT(&)
  QUORL_TEST_DETAIL_REJECT(|)
  QUORL_TEST_DETAIL_REJECT(^)
#undef QUORL_TEST_DETAIL_REJECT
};

// Captures the leftmost operand: `Decomposer{} ->* a * b == c` is
// `(((Decomposer{} ->* a) * b) == c)`, since ->* binds more strongly than every other
// binary operator. It is not a comparison, so the expression draws no warning about
// chained comparisons.
struct Decomposer {
  template <class T>
  Operand<const T&> operator->*(const T& value) const {
    return {value};
  }
};

template <class L, class R, Relation relation>
void check_expression(const Comparison<L, R, relation>& comparison, std::string_view expression,
                      const std::source_location& where) {
  if (!holds<relation>(comparison.left, comparison.right)) {
    fail_comparison(expression, compared_text<R>(comparison.left), compared_text<L>(comparison.right), where);
  }
  step_passed(where);
}

template <class T>
void check_expression(const Operand<T>& operand, std::string_view expression,
                      const std::source_location& where) {
  using Value = typename Operand<T>::Value;
  static_assert(std::is_constructible_v<bool, const Value&>,
                "QUORL_TEST_ASSERT needs a comparison or a value that converts to bool");
  if (!static_cast<bool>(operand.value)) {
    if constexpr (std::is_same_v<Value, bool>) {
      fail_expression(expression, {}, where);
    } else {
      fail_expression(expression, value_text(operand.value), where);
    }
  }
  step_passed(where);
}

// Calls `expression` and drops its value. The throw macros evaluate their expression inside
// a lambda, so that its value counts as used (it is returned) and a void or throw
// expression is allowed too.
template <class Expression>
void evaluate(const Expression& expression) {
  static_cast<void>(expression());
}

[[nodiscard]] inline bool what_contains(const char* what, std::string_view text) noexcept {
  return what != nullptr && std::string_view(what).find(text) != std::string_view::npos;
}

// A note of QUORL_TEST_NOTE: in scope for its lifetime; its text is made only when a step
// fails.
template <class Make>
class ScopedNote : NoteFrame {
 public:
  ScopedNote(std::string_view expression, Make make)
      : NoteFrame{&append, innermost_note}, expression_(expression), make_(std::move(make)) {
    innermost_note = this;
  }
  ~ScopedNote() { innermost_note = outer; }
  ScopedNote(const ScopedNote&) = delete;
  ScopedNote& operator=(const ScopedNote&) = delete;

 private:
  // A string is the note's text as it is; any other value is shown as "EXPRESSION = value".
  static void append(const NoteFrame& frame, std::string& out) {
    const auto& self = static_cast<const ScopedNote&>(frame);
    const auto& value = self.make_();
    using Value = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_convertible_v<const Value&, std::string_view>) {
      if (is_null_text(value)) {
        out.append("nullptr");
      } else {
        out.append(std::string_view(value));
      }
    } else {
      out.append(self.expression_).append(" = ").append(value_text(value));
    }
  }

  std::string_view expression_;
  Make make_;
};

}  // namespace detail
}  // namespace quorl_test

#define QUORL_TEST_DETAIL_JOIN2(a, b) a##b
#define QUORL_TEST_DETAIL_JOIN(a, b) QUORL_TEST_DETAIL_JOIN2(a, b)

// Asserts a comparison or a value that converts to bool. A comparison's failure message is
// "assertion `EXPRESSION` failed" with both operands; any other expression's is that line,
// and a " value: " line unless the value is a bool.
#define QUORL_TEST_ASSERT(...)                                                                             \
  do {                                                                                                     \
    ::quorl_test::detail::check_expression(::quorl_test::detail::Decomposer{}->*__VA_ARGS__, #__VA_ARGS__, \
                                           ::std::source_location::current());                             \
  } while (false)

// Asserts that evaluating `expression` throws an exception of type `exception_type` (or
// derived from it). A type with a comma in it needs an alias.
#define QUORL_TEST_ASSERT_THROWS(expression, exception_type)                                   \
  do {                                                                                         \
    const ::std::source_location quorl_test_where_ = ::std::source_location::current();        \
    try {                                                                                      \
      ::quorl_test::detail::evaluate([&]() -> decltype(auto) { return (expression); });        \
    } catch (const exception_type&) {                                                          \
      ::quorl_test::detail::step_passed(quorl_test_where_);                                    \
      break;                                                                                   \
    } catch (...) {                                                                            \
      ::quorl_test::detail::fail_threw_other(#expression, #exception_type, quorl_test_where_); \
    }                                                                                          \
    ::quorl_test::detail::fail_threw_nothing(#expression, #exception_type, quorl_test_where_); \
  } while (false)

// As QUORL_TEST_ASSERT_THROWS, and the exception's what() must contain `expected_text`.
#define QUORL_TEST_ASSERT_THROWS_WITH(expression, exception_type, expected_text)                 \
  do {                                                                                           \
    const ::std::source_location quorl_test_where_ = ::std::source_location::current();          \
    try {                                                                                        \
      ::quorl_test::detail::evaluate([&]() -> decltype(auto) { return (expression); });          \
    } catch (const exception_type& quorl_test_error_) {                                          \
      if (::quorl_test::detail::what_contains(quorl_test_error_.what(), expected_text)) {        \
        ::quorl_test::detail::step_passed(quorl_test_where_);                                    \
        break;                                                                                   \
      }                                                                                          \
      ::quorl_test::detail::fail_threw_without_text(#expression, #exception_type, expected_text, \
                                                    quorl_test_where_);                          \
    } catch (...) {                                                                              \
      ::quorl_test::detail::fail_threw_other(#expression, #exception_type, quorl_test_where_);   \
    }                                                                                            \
    ::quorl_test::detail::fail_threw_nothing(#expression, #exception_type, quorl_test_where_);   \
  } while (false)

// Asserts that evaluating `expression` throws nothing.
#define QUORL_TEST_ASSERT_NO_THROW(expression)                                          \
  do {                                                                                  \
    const ::std::source_location quorl_test_where_ = ::std::source_location::current(); \
    try {                                                                               \
      ::quorl_test::detail::evaluate([&]() -> decltype(auto) { return (expression); }); \
    } catch (...) {                                                                     \
      ::quorl_test::detail::fail_threw(#expression, quorl_test_where_);                 \
    }                                                                                   \
    ::quorl_test::detail::step_passed(quorl_test_where_);                               \
  } while (false)

// Adds a line to the failure text of every step that fails while the note is in scope,
// innermost note last: a string as it is, any other value as "EXPRESSION = value". The
// expression is evaluated only when a step fails, so it must stay valid and should have
// no side effects. Several notes may share a line (a macro of the program's own that
// expands to two, say): each gets a name of its own.
#define QUORL_TEST_NOTE(...)                                                                    \
  const ::quorl_test::detail::ScopedNote QUORL_TEST_DETAIL_JOIN(quorl_test_note_, __COUNTER__)( \
      #__VA_ARGS__, [&]() -> decltype(auto) { return (__VA_ARGS__); })
