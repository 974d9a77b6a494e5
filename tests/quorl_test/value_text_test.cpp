// The text forms of values in assertion messages, and the comparisons of the assertions
// across mixed types: tables of cases.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <quorl_test/harness.hpp>

namespace printing {

// Has a stream operator and no ValuePrinter specialisation, so its text has to come through
// operator<<.
struct Streamed {
  int n;
};
std::ostream& operator<<(std::ostream& out, const Streamed& value) { return out << "Streamed#" << value.n; }

// Deliberately has neither a stream operator nor a ValuePrinter: giving it either would take away
// the placeholder case.
struct Opaque {
  int n;
};

// Has no stream operator, so its text can only come from the ValuePrinter specialisation below.
struct Custom {
  int n;
};

// The eight-bit underlying type is the point: the value has to be shown as the number 3, not as
// the character with code 3.
enum class Colour : std::uint8_t { red = 3 };
enum Plain { plain_first = -2 };

}  // namespace printing

// The specialisation has to be declared before the first use that would instantiate ValuePrinter
// for Custom, so it stands ahead of the tests.
template <>
struct quorl_test::ValuePrinter<printing::Custom> {
  static std::string print(const printing::Custom& value) { return "custom " + std::to_string(value.n); }
};

namespace quorl_test::detail {
namespace {

// Only the actual text is owned. The expected one is a view, so it must refer to a literal or to a
// string that outlives the call to expect_rows.
struct Row {
  std::string actual;
  std::string_view expected;
};

// Rows are counted from 0 in the failure message. EXPECT_EQ lets the loop go on, so one run
// reports each row that differs.
void expect_rows(const std::vector<Row>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].actual, rows[i].expected) << "row " << i;
}

// A char is treated as one byte, so 0xC3 alone is shown as an escape, while a char32_t is a whole
// code point and U+00E9 comes out as its two UTF-8 bytes. The surrogate 0xD800 has no UTF-8 form
// and is shown by its number.
TEST(ValueText, NumbersBoolsAndCharacters) {
  expect_rows({
      {value_text(std::uint8_t{200}), "200"},  // 8-bit integers are numbers, not characters
      {value_text(std::int8_t{-5}), "-5"},
      {value_text(std::uint32_t{0x4C0E0}), "311520"},
      {value_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {value_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {value_text(true), "true"},
      {value_text(false), "false"},
      {value_text('A'), "'A'"},
      {value_text('\n'), "'\\n'"},
      {value_text('\''), "'\\''"},
      {value_text('"'), "'\"'"},
      {value_text('\x1b'), "'\\u{1b}'"},
      {value_text(static_cast<char>(0xC3)), "'\\xc3'"},  // a lone byte of a longer character
      {value_text(U'\u00E9'), "'\xC3\xA9'"},
      {value_text(u'x'), "'x'"},
      {value_text(static_cast<char32_t>(0xD800)), "'\\u{d800}'"},
  });
}

// Shortest is judged in the value's own type: 0.1f gives 0.1 because that reads back as the same
// float, whereas the same value widened to double would need 0.10000000149011612.
TEST(ValueText, FloatingPointInTheShortestFormThatReadsBack) {
  expect_rows({
      {value_text(0.1), "0.1"},
      {value_text(0.1f), "0.1"},
      {value_text(1.0 / 3), "0.3333333333333333"},
      {value_text(1e300), "1e+300"},
      {value_text(-0.0), "-0"},
      {value_text(2.0), "2"},
      {value_text(std::numeric_limits<double>::infinity()), "inf"},
      {value_text(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {value_text(0.5L), "0.5"},
  });
}

// A null const char* has to be recognised before its text is read, and is shown without quotes to
// keep it apart from a string that says nullptr. The address of object differs between runs, so
// only its form is checked.
TEST(ValueText, StringsPointersAndEnums) {
  const int object = 0;
  const char* const no_text = nullptr;
  const char array[] = "in an array";
  const std::string shown = value_text(&object);
  EXPECT_TRUE(shown.starts_with("0x") && shown.size() > 2) << shown;
  expect_rows({
      {value_text(std::string("a\"b\\c\n\t\r")), "\"a\\\"b\\\\c\\n\\t\\r\""},
      {value_text(std::string_view("\x1b\x7f\xC3\xA9")), "\"\\u{1b}\\u{7f}\xC3\xA9\""},
      {value_text(std::string("a\0b", 3)), "\"a\\0b\""},
      {value_text("literal"), "\"literal\""},
      {value_text(array), "\"in an array\""},
      {value_text(no_text), "nullptr"},
      {value_text(nullptr), "nullptr"},
      {value_text(static_cast<const int*>(nullptr)), "nullptr"},
      {value_text(printing::Colour::red), "3"},
      {value_text(printing::plain_first), "-2"},
  });
}

// Only ASCII is escaped: the bytes of every other character, well-formed or not, are kept.
TEST(ValueText, NonAsciiBytesAreKeptAsTheyAre) {
  // In the second row the lead byte E2 calls for two more bytes but gets one. The quote after it
  // must still be escaped rather than taken as the missing byte.
  expect_rows({
      {value_text(std::string("\x80")), "\"\x80\""},
      {value_text(std::string("\xE2\x82\"")), "\"\xE2\x82\\\"\""},
      {value_text(std::string("\xFF\x1b")), "\"\xFF\\u{1b}\""},
      {value_text(std::string("\xF0\x9F\x98\x80\\")), "\"\xF0\x9F\x98\x80\\\\\""},
  });
}

// Elements are printed by the same rules as single values, so strings in a list keep their quotes
// and map entries appear as pairs. A filled optional shows just its value; a variant adds the
// index of the alternative it holds, counted from 0, so the string in variant<int, std::string> is
// alternative 1.
TEST(ValueText, ContainersTuplesOptionalsAndVariants) {
  // Longer than the limit of 100 elements: the expected text has 100 sevens, then an ellipsis in
  // place of the other 50.
  std::vector<int> many(150, 7);
  std::string first_hundred = "[";
  for (int i = 0; i < 100; ++i) first_hundred += i == 0 ? "7" : ", 7";
  first_hundred += ", ...]";
  expect_rows({
      {value_text(std::vector<int>{1, 2, 3}), "[1, 2, 3]"},
      {value_text(std::vector<int>{}), "[]"},
      {value_text(std::array<std::uint8_t, 2>{1, 255}), "[1, 255]"},
      {value_text(std::list<std::string>{"a", "b"}), "[\"a\", \"b\"]"},
      {value_text(std::set<char>{'x', 'y'}), "['x', 'y']"},
      {value_text(std::map<std::string, int>{{"one", 1}}), "[(\"one\", 1)]"},
      {value_text(std::vector<std::vector<int>>{{1}, {}}), "[[1], []]"},
      {value_text(std::pair{1, true}), "(1, true)"},
      {value_text(std::tuple{1.5, "x", 'c'}), "(1.5, \"x\", 'c')"},
      {value_text(std::tuple<>{}), "()"},
      {value_text(std::optional<int>{4}), "4"},
      {value_text(std::optional<int>{}), "nullopt"},
      {value_text(std::variant<int, std::string>{"held"}), "\"held\" (alternative 1)"},
      {value_text(many), first_hundred},
  });
}

// The last two rows check that the choice of printer is made again for what a container or an
// optional holds.
TEST(ValueText, UserTypesThroughOperatorStreamOrTheCustomisationPointElseAPlaceholder) {
  expect_rows({
      {value_text(printing::Streamed{5}), "Streamed#5"},
      {value_text(printing::Custom{6}), "custom 6"},
      {value_text(printing::Opaque{7}), "<unprintable value>"},
      {value_text(std::vector<printing::Opaque>{{1}}), "[<unprintable value>]"},
      {value_text(std::optional<printing::Streamed>{printing::Streamed{8}}), "Streamed#8"},
  });
}

// Each row: the relation's result on mixed operands, and the result expected.
struct Verdict {
  bool actual;
  bool expected;
};

// A failure shows just two bools and the row number, so count the rows from 0 to find the
// operands.
void expect_verdicts(const std::vector<Verdict>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].actual, rows[i].expected) << "row " << i;
}

// These are constexpr because holds takes the relation as a template argument.
constexpr Relation eq = Relation::equal;
constexpr Relation ne = Relation::not_equal;
constexpr Relation lt = Relation::less;
constexpr Relation le = Relation::less_equal;
constexpr Relation gt = Relation::greater;
constexpr Relation ge = Relation::greater_equal;

// The largest uint64_t against -1 is the telling case for <=: converted to unsigned, -1 would
// equal that maximum and the relation would wrongly hold.
TEST(MixedComparison, IntegersCompareByValueWhateverTheirSignednessAndWidth) {
  expect_verdicts({
      {holds<eq>(-1, 4294967295u), false},  // the built-in == converts -1 and says true
      {holds<ne>(-1, 4294967295u), true},
      {holds<lt>(-1, 0u), true},  // the built-in < says false
      {holds<gt>(0u, -1), true},
      {holds<eq>(std::uint8_t{255}, std::int8_t{-1}), false},
      {holds<eq>(std::int64_t{-5}, std::int16_t{-5}), true},
      {holds<le>(std::numeric_limits<std::uint64_t>::max(), std::int64_t{-1}), false},
      {holds<ge>(std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::max()), true},
      {holds<eq>('a', 97), true},
      {holds<lt>(std::uint8_t{7}, 300L), true},
  });
}

// As a float 1.1 is about 1.1000000238, so it is greater than the double 1.1. The literal
// 9223372036854775807.0 rounds to 2^63, one more than the largest int64_t; converting the integer
// to double would round it up too and make the two equal.
TEST(MixedComparison, FloatingPointIsNeverNarrowed) {
  expect_verdicts({
      {holds<eq>(1.1f, 1.1), false},  // narrowing 1.1 to float would make them equal
      {holds<eq>(1.5f, 1.5), true},
      {holds<lt>(1.1, 1.1f), true},
      {holds<eq>(16777217, 16777216.0f), false},  // the built-in == rounds the int to float
      {holds<eq>(std::numeric_limits<std::int64_t>::max(), 9223372036854775807.0), false},
      {holds<eq>(0.5L, 0.5f), true},
      {holds<eq>(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()), false},
  });
}

// The two arrays hold the same text at different addresses, so comparing pointers would fail the
// first two rows. Null equals only null and sorts before the empty string, which means it must be
// handled before any text is read.
TEST(MixedComparison, CStringsCompareByTextOtherTypesByTheirOperators) {
  const char left[] = "same";
  const char right[] = "same";
  const char* const null = nullptr;
  expect_verdicts({
      {holds<eq>(left, right), true},
      {holds<eq>(static_cast<const char*>(left), static_cast<const char*>(right)), true},
      {holds<lt>("abc", "abd"), true},
      {holds<eq>(null, null), true},
      {holds<eq>(null, "x"), false},
      {holds<lt>(null, ""), true},
      {holds<eq>(std::string("x"), "x"), true},
      {holds<eq>(std::string_view("x"), std::string("y")), false},
      {holds<eq>(std::vector<int>{1, 2}, std::vector<int>{1, 2}), true},
      {holds<lt>(std::pair{1, 2}, std::pair{1, 3}), true},
      {holds<eq>(std::optional<int>{}, std::nullopt), true},
  });
}

// The template argument is the type of the other operand. Next to a double, 1.1f is written with
// the digits of a double; otherwise a failed comparison of 1.1f with 1.1 would show 1.1 on both
// sides.
TEST(MixedComparison, AFloatComparedWithADoubleIsShownAsTheDoubleItBecame) {
  EXPECT_EQ(compared_text<double>(1.1f), "1.100000023841858");
  EXPECT_EQ(compared_text<float>(1.1), "1.1");
  EXPECT_EQ(compared_text<int>(1.1f), "1.1");
}

}  // namespace
}  // namespace quorl_test::detail
