// Checks that register themselves: QUORL_TEST_CHECK, QUORL_TEST_CHECK_TYPES and
// QUORL_TEST_CHECK_CASES define a check function and add its descriptor to the program's
// table, which run_registered() sorts and runs as test_main_static() runs a table.
//
//   namespace parser {
//   QUORL_TEST_CHECK(reads_digits) { quorl_test::assert_eq(parse("7"), 7); }  // parser::reads_digits
//   QUORL_TEST_CHECK(reads_hex, quorl_test::ignore("not written yet")) {}      // ignored, with a reason
//   QUORL_TEST_CHECK_TYPES(zero_is_falsy, T, (int, long)) {                   // zero_is_falsy<int>, <long>
//     quorl_test::assert_eq(static_cast<bool>(T{}), false);
//   }
//   constexpr quorl_test::Case<int> squares[] = {{"two", 2}, {"three", 3}};
//   QUORL_TEST_CHECK_CASES(square_root, n, squares) {                         // square_root::two, ::three
//     quorl_test::assert_eq(root(n * n), n);
//   }
//   }  // namespace parser
//
// Link quorl_elf::quorl_test_main for a main() that calls run_registered(). Everything a
// descriptor holds is computed by the compiler: registering costs one call per macro at
// start-up, and the table is built when run_registered() or registered_checks() first asks.
//
// Names: the qualified name of the check function with anonymous namespaces left out,
// inline namespaces kept (`parser::reads_digits` above); typed checks append the type as
// written between angle brackets (whitespace as the preprocessor leaves it: runs of spaces
// become one, none at either end); table checks append "::" and the case's name.
//
// Source location: the file as std::source_location names it (this project's build maps
// its source root away, so the path is relative to it; see docs/writing-checks.md), and
// the span of NAME as written in `QUORL_TEST_CHECK(NAME` on one line. The compiler gives
// the position of the macro's name only, so the span starts that many columns after it
// (17 for QUORL_TEST_CHECK, 23 for the other two) on the macro's line and is as long as
// NAME: a call written with spaces before or after the "(", or with NAME on a later line,
// keeps the span's line and length but not its column. A call from inside another macro
// gets the position of the outermost macro's name.
//
// The macros stand at namespace scope. The check function is an ordinary function (a
// function template for typed checks) of the enclosing namespace: in an anonymous
// namespace it has internal linkage, otherwise external, so two checks of one name in one
// namespace are the compiler's or linker's error; names that still meet (anonymous
// namespaces, typed and table checks) are run_registered()'s error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <quorl_test/harness.hpp>

namespace quorl_test {

// Attribute: the check is ignored (not run unless --ignored or --include-ignored asks for
// it), with or without a reason that the report shows.
struct IgnoreAttribute {
  std::optional<std::string_view> reason;
};
[[nodiscard]] constexpr IgnoreAttribute ignore() noexcept { return {}; }
[[nodiscard]] constexpr IgnoreAttribute ignore(std::string_view reason) noexcept { return {reason}; }

// Attribute: the check passes only by failing, or only by failing with a message that
// contains `text`.
[[nodiscard]] constexpr ExpectedFailure expect_failure() noexcept { return {ExpectedFailure::Kind::any, {}}; }
[[nodiscard]] constexpr ExpectedFailure expect_failure(std::string_view text) noexcept {
  return {ExpectedFailure::Kind::containing, text};
}

// One row of the table of a QUORL_TEST_CHECK_CASES check: its name (a string literal,
// typically) and the value the body receives.
template <class V>
struct Case {
  using value_type = V;
  std::string_view name;
  V value;
};

// The registered checks in the order of their definitions within each file (the order of
// the files is that of the program's static initialisation). Built on the first call from
// what was registered by then; the descriptors and their texts stay valid until the
// program ends.
[[nodiscard]] std::span<const CheckDescriptor> registered_checks();

// Sorts the registered checks by name and runs them as test_main_static() does: returns 0
// after a run in which every selected check passed, a listing or the help text, and ends
// the process with status 101 otherwise. A name registered twice is an error before
// anything runs, naming two of its places (by file, line and column). Call it once, from the main thread.
int run_registered(int argc, char** argv);

}  // namespace quorl_test

namespace quorl_test::detail {

// One macro call's checks, linked into the program's list at start-up. `case_name` is set
// for table checks: the descriptors then carry the check's own name, to which the table is
// built with "::" and case_name(i) appended.
class Registration {
 public:
  Registration(const CheckDescriptor* checks, std::size_t count,
               std::string_view (*case_name)(std::size_t) = nullptr) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  const CheckDescriptor* checks;
  std::size_t count;
  std::string_view (*case_name)(std::size_t);
  const Registration* next = nullptr;
};

// --- Names, computed by the compiler from the signature of a template on a tag type that
// the macro declares beside the check.

// GCC: "... [with Tag = ns::{anonymous}::tag]"; clang: "... [Tag = ns::(anonymous namespace)::tag]".
template <class Tag>
constexpr const char* tag_signature() noexcept {
  return __PRETTY_FUNCTION__;
}

inline constexpr std::string_view anonymous_markers[] = {"{anonymous}::", "(anonymous namespace)::"};

// The namespaces of the tag type as written in the signature, with their final "::".
constexpr std::string_view tag_scope(std::string_view signature) noexcept {
  std::size_t start = signature.rfind("Tag = ");
  start = start == std::string_view::npos ? 0 : start + 6;
  std::size_t end = signature.find_first_of(";]", start);
  if (end == std::string_view::npos) end = signature.size();
  const std::string_view type = signature.substr(start, end - start);
  const std::size_t last = type.rfind("::");
  return last == std::string_view::npos ? std::string_view{} : type.substr(0, last + 2);
}

// The anonymous-namespace marker at the start of `text`, or 0.
constexpr std::size_t anonymous_marker_at(std::string_view text) noexcept {
  for (const std::string_view marker : anonymous_markers) {
    if (text.starts_with(marker)) return marker.size();
  }
  return 0;
}

// Appends `scope` without its anonymous namespaces to `out` (when given) and returns the
// length of that text.
constexpr std::size_t write_scope(std::string_view scope, char* out) noexcept {
  std::size_t length = 0;
  for (std::size_t i = 0; i < scope.size();) {
    if (const std::size_t skip = anonymous_marker_at(scope.substr(i)); skip != 0) {
      i += skip;
      continue;
    }
    if (out != nullptr) out[length] = scope[i];
    ++length;
    ++i;
  }
  return length;
}

// Piece `index` of a parenthesised list as the preprocessor spells it ("(int, std::pair<int, long>)"),
// split at the commas outside brackets and literals, without surrounding spaces. With an
// index past the end: an empty view, and the count of pieces in `count`.
constexpr std::string_view list_piece(std::string_view list, std::size_t index,
                                      std::size_t* count = nullptr) noexcept {
  if (list.starts_with('(') && list.ends_with(')')) list = list.substr(1, list.size() - 2);
  std::size_t piece = 0;
  std::size_t start = 0;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '<' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '>' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && (depth == 0 || i == list.size())) {
      if (piece == index) {
        std::string_view text = list.substr(start, i - start);
        while (text.starts_with(' ')) text.remove_prefix(1);
        while (text.ends_with(' ')) text.remove_suffix(1);
        return text;
      }
      ++piece;
      start = i + 1;
    }
  }
  if (count != nullptr) *count = piece;
  return {};
}

constexpr std::size_t list_size(std::string_view list) noexcept {
  std::size_t count = 0;
  static_cast<void>(list_piece(list, static_cast<std::size_t>(-1), &count));
  return count;
}

// A name the compiler built, with static storage; `text` ends in a NUL for debuggers.
template <std::size_t N>
struct NameText {
  std::array<char, N + 1> text{};
  [[nodiscard]] constexpr std::string_view view() const noexcept { return {text.data(), N}; }
};

// The text of `Tag`'s scope, then each of `parts`.
template <std::size_t N, class Tag>
constexpr NameText<N> build_name(std::initializer_list<std::string_view> parts) noexcept {
  NameText<N> name;
  std::size_t at = write_scope(tag_scope(tag_signature<Tag>()), name.text.data());
  for (const std::string_view part : parts) {
    for (const char c : part) name.text[at++] = c;
  }
  return name;
}

template <class Tag>
inline constexpr std::size_t scope_length = write_scope(tag_scope(tag_signature<Tag>()), nullptr);

// "ns::name": plain and table checks (the cases' names are appended at run time).
template <class Tag>
inline constexpr auto check_name =
    build_name<scope_length<Tag> + Tag::quorl_test_text.size(), Tag>({Tag::quorl_test_text});

// "ns::name<type as written>": typed check `index`.
template <class Tag, std::size_t index>
inline constexpr auto typed_name =
    build_name<scope_length<Tag> + Tag::quorl_test_text.size() +
                   list_piece(Tag::quorl_test_types, index).size() + 2,
               Tag>({Tag::quorl_test_text, "<", list_piece(Tag::quorl_test_types, index), ">"});

// --- Descriptors.

// Where a macro call stands. GCC gives the position of the macro's name, clang that of the
// call's closing parenthesis; the name's column follows from the length of what comes
// before it ("QUORL_TEST_CHECK(") or after its start (the arguments as the preprocessor
// spells them, up to the parenthesis).
struct CallPlace {
  std::source_location where;
  std::size_t before_name;  // columns from the macro's name to NAME
  std::size_t from_name;    // columns from NAME to the closing parenthesis

  [[nodiscard]] constexpr std::uint_least32_t name_column() const noexcept {
#if defined(__clang__)
    return where.column() > from_name ? where.column() - static_cast<std::uint_least32_t>(from_name) : 1;
#else
    return where.column() + static_cast<std::uint_least32_t>(before_name);
#endif
  }
};

template <class A>
inline constexpr bool is_attribute_v =
    std::is_same_v<A, IgnoreAttribute> || std::is_same_v<A, ExpectedFailure>;

constexpr void apply_attribute(CheckDescriptor& descriptor, const IgnoreAttribute& attribute) noexcept {
  descriptor.ignored = true;
  descriptor.ignore_message = attribute.reason;
}
constexpr void apply_attribute(CheckDescriptor& descriptor, const ExpectedFailure& attribute) noexcept {
  descriptor.expected_failure = attribute;
}

template <class... Attributes>
constexpr CheckDescriptor describe(std::string_view name, void (*body)(), const CallPlace& call,
                                   std::size_t name_length, const Attributes&... attributes) noexcept {
  static_assert(
      (is_attribute_v<Attributes> && ...),
      "after the check's name come only quorl_test::ignore(...) and quorl_test::expect_failure(...)");
  static_assert((0 + ... + std::is_same_v<Attributes, IgnoreAttribute>) <= 1,
                "quorl_test::ignore() given twice");
  static_assert((0 + ... + std::is_same_v<Attributes, ExpectedFailure>) <= 1,
                "quorl_test::expect_failure() given twice");
  CheckDescriptor descriptor{.name = name,
                             .source_file = call.where.file_name(),
                             .start_line = call.where.line(),
                             .start_column = call.name_column(),
                             .end_line = call.where.line(),
                             .end_column = call.name_column() + name_length,
                             .ignored = false,
                             .ignore_message = std::nullopt,
                             .expected_failure = {},
                             .body = body};
  (apply_attribute(descriptor, attributes), ...);
  return descriptor;
}

template <class Tag, class... Attributes>
constexpr std::array<CheckDescriptor, 1> describe_check(void (*body)(), const CallPlace& call,
                                                        const Attributes&... attributes) noexcept {
  return {describe(check_name<Tag>.view(), body, call, Tag::quorl_test_text.size(), attributes...)};
}

template <class Tag, class... Types>
struct TypedChecks {
  static_assert(list_size(Tag::quorl_test_types) == sizeof...(Types),
                "QUORL_TEST_CHECK_TYPES could not split its list of types; write it as (T1, T2, ...)");

  template <std::size_t... index, class... Attributes>
  static constexpr std::array<CheckDescriptor, sizeof...(Types)> describe(
      std::index_sequence<index...>, const CallPlace& call, const Attributes&... attributes) noexcept {
    return {detail::describe(typed_name<Tag, index>.view(), Tag::template quorl_test_body<Types>, call,
                             Tag::quorl_test_text.size(), attributes...)...};
  }
};

template <class Tag, class... Types, class... Attributes>
constexpr std::array<CheckDescriptor, sizeof...(Types)> describe_types(
    const CallPlace& call, const Attributes&... attributes) noexcept {
  return TypedChecks<Tag, Types...>::describe(std::index_sequence_for<Types...>{}, call, attributes...);
}

// The value type and the number of rows of a table of cases: T[N] or std::array<T, N> of Case<V>.
template <class Table>
using case_row_t = std::remove_cvref_t<decltype(std::declval<const Table&>()[0])>;
template <class Table>
using case_value_t = typename case_row_t<Table>::value_type;
template <class Table>
constexpr std::size_t case_count() noexcept {
  using Plain = std::remove_cvref_t<Table>;
  static_assert(std::is_same_v<case_row_t<Table>, Case<case_value_t<Table>>>,
                "QUORL_TEST_CHECK_CASES needs an array of quorl_test::Case<V>");
  if constexpr (std::is_array_v<Plain>) {
    return std::extent_v<Plain>;
  } else {
    return std::tuple_size_v<Plain>;
  }
}

template <class Tag, std::size_t count, class... Attributes>
constexpr std::array<CheckDescriptor, count> describe_cases(const CallPlace& call,
                                                            const Attributes&... attributes) noexcept {
  static_assert(count > 0, "QUORL_TEST_CHECK_CASES needs at least one case");
  return [&]<std::size_t... index>(std::index_sequence<index...>) {
    return std::array<CheckDescriptor, count>{describe(check_name<Tag>.view(),
                                                       &Tag::template quorl_test_run<index>, call,
                                                       Tag::quorl_test_text.size(), attributes...)...};
  }(std::make_index_sequence<count>{});
}

}  // namespace quorl_test::detail

#define QUORL_TEST_DETAIL_UNPAREN(...) __VA_ARGS__

// QUORL_TEST_CHECK(NAME [, attribute...]) { body }: the check `void NAME()`.
#define QUORL_TEST_CHECK(NAME, ...)                                                                       \
  void NAME();                                                                                            \
  namespace {                                                                                             \
  struct quorl_test_check_##NAME {                                                                        \
    static constexpr ::std::string_view quorl_test_text = #NAME;                                          \
  };                                                                                                      \
  constexpr auto quorl_test_descriptors_##NAME =                                                          \
      ::quorl_test::detail::describe_check<quorl_test_check_##NAME>(                                      \
          &NAME, {::std::source_location::current(), sizeof "QUORL_TEST_CHECK(" - 1,                      \
                  sizeof #NAME - 1 __VA_OPT__(+2 + sizeof #__VA_ARGS__ - 1)} __VA_OPT__(, ) __VA_ARGS__); \
  const ::quorl_test::detail::Registration quorl_test_registration_##NAME{                                \
      quorl_test_descriptors_##NAME.data(), 1};                                                           \
  }                                                                                                       \
  void NAME()

// QUORL_TEST_CHECK_TYPES(NAME, TYPE, (T1, T2, ...) [, attribute...]) { body using TYPE }:
// the checks NAME<T1>, NAME<T2>, ... of `template <class TYPE> void NAME()`.
#define QUORL_TEST_CHECK_TYPES(NAME, TYPE, TYPES, ...)                                                       \
  template <class TYPE>                                                                                      \
  void NAME();                                                                                               \
  namespace {                                                                                                \
  struct quorl_test_check_##NAME {                                                                           \
    static constexpr ::std::string_view quorl_test_text = #NAME;                                             \
    static constexpr ::std::string_view quorl_test_types = #TYPES;                                           \
    template <class quorl_test_type>                                                                         \
    static constexpr void (*quorl_test_body)() = &NAME<quorl_test_type>;                                     \
  };                                                                                                         \
  constexpr auto quorl_test_descriptors_##NAME =                                                             \
      ::quorl_test::detail::describe_types<quorl_test_check_##NAME, QUORL_TEST_DETAIL_UNPAREN TYPES>(        \
          {::std::source_location::current(), sizeof "QUORL_TEST_CHECK_TYPES(" - 1,                          \
           sizeof(#NAME ", " #TYPE ", " #TYPES) - 1 __VA_OPT__(+2 + sizeof #__VA_ARGS__ - 1)} __VA_OPT__(, ) \
              __VA_ARGS__);                                                                                  \
  const ::quorl_test::detail::Registration quorl_test_registration_##NAME{                                   \
      quorl_test_descriptors_##NAME.data(), quorl_test_descriptors_##NAME.size()};                           \
  }                                                                                                          \
  template <class TYPE>                                                                                      \
  void NAME()

// QUORL_TEST_CHECK_CASES(NAME, PARAM, CASES [, attribute...]) { body using PARAM }: the
// checks NAME::case of `void NAME(const V& PARAM)`, one per row of CASES, a constant array
// of quorl_test::Case<V>. The rows are read when the table is built (after start-up), so
// CASES may live in another file or hold values that are not literal types.
#define QUORL_TEST_CHECK_CASES(NAME, PARAM, CASES, ...)                                          \
  void NAME(const ::quorl_test::detail::case_value_t<decltype(CASES)>& PARAM);                   \
  namespace {                                                                                    \
  struct quorl_test_check_##NAME {                                                               \
    static constexpr ::std::string_view quorl_test_text = #NAME;                                 \
    template <::std::size_t quorl_test_index>                                                    \
    static void quorl_test_run() {                                                               \
      NAME(CASES[quorl_test_index].value);                                                       \
    }                                                                                            \
    static ::std::string_view quorl_test_case_name(::std::size_t quorl_test_index) {             \
      return CASES[quorl_test_index].name;                                                       \
    }                                                                                            \
  };                                                                                             \
  constexpr auto quorl_test_descriptors_##NAME =                                                 \
      ::quorl_test::detail::describe_cases<quorl_test_check_##NAME,                              \
                                           ::quorl_test::detail::case_count<decltype(CASES)>()>( \
          {::std::source_location::current(), sizeof "QUORL_TEST_CHECK_CASES(" - 1,              \
           sizeof(#NAME ", " #PARAM ", " #CASES) -                                               \
               1 __VA_OPT__(+2 + sizeof #__VA_ARGS__ - 1)} __VA_OPT__(, ) __VA_ARGS__);          \
  const ::quorl_test::detail::Registration quorl_test_registration_##NAME{                       \
      quorl_test_descriptors_##NAME.data(), quorl_test_descriptors_##NAME.size(),                \
      &quorl_test_check_##NAME::quorl_test_case_name};                                           \
  }                                                                                              \
  void NAME(const ::quorl_test::detail::case_value_t<decltype(CASES)>& PARAM)
