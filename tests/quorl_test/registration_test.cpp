// The registration macros: the names they derive (namespaces, anonymous and nested ones,
// types as written, cases), spans and attributes of the descriptors they register, and the
// sorted table with its refusal of repeated names.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <quorl_test/quorl_test.hpp>

#include "harness_test_support.hpp"
#include "quorl_test/registry/registry.hpp"

// The checks under test, flush left so that the spans' columns are known: NAME starts
// after "QUORL_TEST_CHECK(" (column 18) or "QUORL_TEST_CHECK_TYPES(" (column 24).
namespace registration_test {
// __LINE__ + 1 is the line of the check just below, so the constant and its macro must stay
// adjacent: a line put between them would make the span test compare against the wrong number. The
// other line constants work the same way.
constexpr std::uint64_t plain_line = __LINE__ + 1;
QUORL_TEST_CHECK(plain) {}
namespace {
// The unnamed namespace leaves no trace in the name, which is registered as
// registration_test::in_anonymous.
QUORL_TEST_CHECK(in_anonymous, quorl_test::ignore("not today")) {}
namespace inner {
// Just the unnamed level drops out here; the named one inside it stays, giving
// registration_test::inner::below_anonymous.
QUORL_TEST_CHECK(below_anonymous, quorl_test::expect_failure()) {}
}  // namespace inner
}  // namespace
namespace outer::middle {
// Two attributes on one check: an ignore without a reason, and an expected failure that must
// contain the given text.
QUORL_TEST_CHECK(nested, quorl_test::ignore(), quorl_test::expect_failure("went wrong")) {}
constexpr std::uint64_t typed_line = __LINE__ + 1;
// The commas inside the angle brackets and the one in the character literal must not split the
// list, so this makes four checks, not more. They share one span, that of the name typed.
QUORL_TEST_CHECK_TYPES(typed, T, (int, std::map<int, long>, unsigned int, std::array<char, ','>)) {
  T value{};
  static_cast<void>(value);
}
}  // namespace outer::middle

// The first string of a case becomes the last part of the check's name, as in cased::first; the
// second is the value its body receives as word.
const quorl_test::Case<std::string> words[] = {{"first", "one"}, {"second", "two"}};
std::vector<std::string> words_seen;
constexpr std::uint64_t cased_line = __LINE__ + 1;
// Recording the value lets a test see which case a registered body is bound to.
QUORL_TEST_CHECK_CASES(cased, word, words) { words_seen.push_back(word); }
}  // namespace registration_test

// Outside every namespace the registered name has no prefix at all.
QUORL_TEST_CHECK(global_namespace) {}

namespace {

using quorl_test::CheckDescriptor;
using Kind = quorl_test::ExpectedFailure::Kind;

// Returns the address of the entry in the registered range, or null when no check has that name,
// so callers that cannot be sure assert on it before reading fields.
const CheckDescriptor* registered(std::string_view name) {
  for (const CheckDescriptor& check : quorl_test::registered_checks()) {
    if (check.name == name) return &check;
  }
  return nullptr;
}

std::vector<std::string_view> registered_names() {
  std::vector<std::string_view> names;
  for (const CheckDescriptor& check : quorl_test::registered_checks()) names.push_back(check.name);
  return names;
}

// The whole list is compared, so each check added to this program needs an entry here. The order
// is that of definition, not the alphabet: plain comes before in_anonymous, and types and cases
// follow the order they are written in.
TEST(Registration, NamesInDefinitionOrder) {
  EXPECT_EQ(registered_names(), (std::vector<std::string_view>{
                                    "registration_test::plain",
                                    "registration_test::in_anonymous",
                                    "registration_test::inner::below_anonymous",
                                    "registration_test::outer::middle::nested",
                                    "registration_test::outer::middle::typed<int>",
                                    "registration_test::outer::middle::typed<std::map<int, long>>",
                                    "registration_test::outer::middle::typed<unsigned int>",
                                    "registration_test::outer::middle::typed<std::array<char, ','>>",
                                    "registration_test::cased::first",
                                    "registration_test::cased::second",
                                    "global_namespace",
                                }));
}

TEST(Registration, SpanOfTheNameAsWritten) {
  // Columns count from 1 and the end is one past the last character: plain has five letters from
  // column 18 and so ends at 23, while typed and cased run from 24 to 29.
  struct Expected {
    std::string_view name;
    std::uint64_t line, start_column, end_column;
  };
  const Expected table[] = {
      {"registration_test::plain", registration_test::plain_line, 18, 18 + 5},
      {"registration_test::outer::middle::typed<int>", registration_test::outer::middle::typed_line, 24,
       24 + 5},
      {"registration_test::outer::middle::typed<std::array<char, ','>>",
       registration_test::outer::middle::typed_line, 24, 24 + 5},
      {"registration_test::cased::second", registration_test::cased_line, 24, 24 + 5},
  };
  for (const Expected& expected : table) {
    const CheckDescriptor* check = registered(expected.name);
    // Stops the test on a missing name, since the lines below dereference the pointer.
    ASSERT_NE(check, nullptr) << expected.name;
    // The file as failure texts name it.
    EXPECT_EQ(check->source_file, std::string_view(std::source_location::current().file_name()))
        << expected.name;
    EXPECT_EQ(check->start_line, expected.line) << expected.name;
    EXPECT_EQ(check->end_line, expected.line) << expected.name;
    EXPECT_EQ(check->start_column, expected.start_column) << expected.name;
    EXPECT_EQ(check->end_column, expected.end_column) << expected.name;
  }
}

TEST(Registration, Attributes) {
  const CheckDescriptor* plain = registered("registration_test::plain");
  const CheckDescriptor* reason = registered("registration_test::in_anonymous");
  const CheckDescriptor* any = registered("registration_test::inner::below_anonymous");
  const CheckDescriptor* both = registered("registration_test::outer::middle::nested");
  ASSERT_TRUE(plain && reason && any && both);
  EXPECT_FALSE(plain->ignored);
  // A missing reason is nullopt, which keeps it distinct from a reason that is an empty string.
  EXPECT_EQ(plain->ignore_message, std::nullopt);
  EXPECT_EQ(plain->expected_failure.kind, Kind::none);
  EXPECT_TRUE(reason->ignored);
  EXPECT_EQ(reason->ignore_message, "not today");
  EXPECT_FALSE(any->ignored);
  EXPECT_EQ(any->expected_failure.kind, Kind::any);
  EXPECT_TRUE(both->ignored);
  EXPECT_EQ(both->ignore_message, std::nullopt);
  // The argument decides the kind: expect_failure() gives any, and expect_failure with a text
  // gives containing and keeps that text.
  EXPECT_EQ(both->expected_failure.kind, Kind::containing);
  EXPECT_EQ(both->expected_failure.text, "went wrong");
}

TEST(Registration, EachCaseRunsWithItsValue) {
  // The vector is a global, so values from an earlier run of the body would otherwise remain in
  // it.
  registration_test::words_seen.clear();
  // The bodies are called directly, without the harness, and in reverse order: the expected "two",
  // "one" shows that each is bound to its own value and not to the order of calls.
  registered("registration_test::cased::second")->body();
  registered("registration_test::cased::first")->body();
  EXPECT_EQ(registration_test::words_seen, (std::vector<std::string>{"two", "one"}));
}

// The scope a signature names, as GCC and clang write it.
TEST(Registration, ScopeFromEitherCompilersSignature) {
  using quorl_test::detail::tag_scope;
  using quorl_test::detail::write_scope;
  const auto scope = [](std::string_view signature) {
    const std::string_view text = tag_scope(signature);
    // The first call gets a null buffer and just returns the length; the second fills the string
    // sized from it. Both must be given the same text.
    std::string out(write_scope(text, nullptr), '\0');
    write_scope(text, out.data());
    return out;
  };
  // The tag's own name and both anonymous parts go, while the trailing "::" stays so that a
  // check's name can follow directly.
  EXPECT_EQ(scope("constexpr const char* f() [with Tag = a::{anonymous}::b::{anonymous}::tag]"), "a::b::");
  EXPECT_EQ(scope("const char *f() [Tag = a::(anonymous namespace)::b::(anonymous namespace)::tag]"),
            "a::b::");
  EXPECT_EQ(scope("const char *f() [Tag = (anonymous namespace)::tag]"), "");
  EXPECT_EQ(scope("constexpr const char* f() [with Tag = tag]"), "");
}

TEST(Registration, TypeListPieces) {
  using quorl_test::detail::list_piece;
  using quorl_test::detail::list_size;
  EXPECT_EQ(list_size("(int)"), 1U);
  // Of the four commas only two stand outside brackets, which gives three pieces. The > inside the
  // parentheses is a comparison and must not close the array's angle bracket.
  EXPECT_EQ(list_size("(std::pair<int, long>, char, std::array<int, (1 > 2) + 3>)"), 3U);
  // The index counts from zero, and the piece comes without the space after its comma.
  EXPECT_EQ(list_piece("(std::pair<int, long>, char, std::array<int, (1 > 2) + 3>)", 2),
            "std::array<int, (1 > 2) + 3>");
  EXPECT_EQ(list_piece("(std::integral_constant<char, ','>, Q<\"a,b\">)", 1), "Q<\"a,b\">");
  // An index past the last piece gives an empty text rather than an error.
  EXPECT_EQ(list_piece("(int, long)", 2), "");
}

CheckDescriptor at(std::string_view name, std::string_view file, std::uint64_t line, std::uint64_t column) {
  // The body can be null because the table tests sort and compare descriptors without running
  // them.
  CheckDescriptor check = quorl_test::testing::make_check(name, nullptr);
  check.source_file = file;
  check.start_line = line;
  check.start_column = column;
  return check;
}

TEST(RegisteredTable, SortedByName) {
  // A name that is a prefix of another sorts first, so "a" precedes "a::b" and "b" precedes
  // "b::z". The files and lines given here have no influence on the order.
  const auto table = quorl_test::detail::sorted_table(
      {at("b::z", "x.cpp", 1, 1), at("a", "x.cpp", 2, 1), at("b", "y.cpp", 3, 1), at("a::b", "x.cpp", 4, 1)});
  ASSERT_TRUE(table.has_value());
  std::vector<std::string_view> names;
  for (const CheckDescriptor& check : *table) names.push_back(check.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"a", "a::b", "b", "b::z"}));
}

TEST(RegisteredTable, RepeatedNameNamesBothPlacesInFileOrder) {
  // The repeated entries are not neighbours and the one from second.cpp comes first, so the
  // message's order must come from the places themselves and not from the input.
  const auto table =
      quorl_test::detail::sorted_table({at("z", "a.cpp", 1, 1), at("dup", "second.cpp", 7, 18),
                                        at("m", "a.cpp", 2, 1), at("dup", "first.cpp", 3, 24)});
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error(), "the check dup is defined twice: at first.cpp:3:24 and at second.cpp:7:18");
}

}  // namespace
