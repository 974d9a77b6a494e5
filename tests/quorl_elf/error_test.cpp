// ElfError: construction, payload accessors and both debug layouts, the quoted form of
// message texts (escapes, Unicode classes, invalid UTF-8) and failing sinks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

#include <quorl_elf/error.hpp>

namespace {

using quorl_elf::DebugLayout;
using quorl_elf::ElfError;
using quorl_elf::ErrorKind;

// Copying is ruled out at compile time, so an accidental copy breaks this build; the noexcept
// moves let a container such as std::vector move its errors when it grows.
static_assert(!std::is_copy_constructible_v<ElfError> && !std::is_copy_assignable_v<ElfError>);
static_assert(std::is_nothrow_move_constructible_v<ElfError> && std::is_nothrow_move_assignable_v<ElfError>);

// Relies on the default layout being the single-line one; the multi-line cases name their layout
// explicitly.
std::string plain(const ElfError& e) { return quorl_elf::debug_string(e); }

TEST(ElfError, KindsAndPayloads) {
  // The code is compared with a std::errc below, which matches by equivalent condition. An Io
  // error keeps no text of its own, so message() is empty and the system's wording appears only
  // when the error is rendered.
  const ElfError io = ElfError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.kind(), ErrorKind::Io);
  EXPECT_EQ(io.io_code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(io.message(), "");

  // Static storage outlives the error that refers to it. The check compares addresses, since a
  // copy would have equal characters and pass a comparison of texts.
  static const char reader_text[] = "bad section header";
  const ElfError object = ElfError::object(reader_text);
  EXPECT_EQ(object.kind(), ErrorKind::Object);
  EXPECT_EQ(object.message().data(), reader_text)
      << "an Object error refers to the reader's text, it does not copy";
  // A null text must give an empty message instead of being read.
  EXPECT_EQ(ElfError::object(nullptr).message(), "");

  const ElfError json = ElfError::json("expected value", 3, 17);
  EXPECT_EQ(json.kind(), ErrorKind::Json);
  EXPECT_EQ(json.message(), "expected value");
  EXPECT_EQ(json.json_line(), 3u);
  EXPECT_EQ(json.json_column(), 17u);

  EXPECT_EQ(ElfError::tool("t").kind(), ErrorKind::Tool);
  EXPECT_EQ(ElfError::link("l").kind(), ErrorKind::Link);
}

TEST(ElfError, MovingKeepsKindAndText) {
  // The text goes through both kinds of move. The target of the assignment starts as a Tool error
  // with other text, so an assignment that replaced just the kind or just the text would show.
  ElfError original = ElfError::link("relocation outside section");
  ElfError moved = std::move(original);
  EXPECT_EQ(plain(moved), R"(Link("relocation outside section"))");
  ElfError assigned = ElfError::tool("x");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.kind(), ErrorKind::Link);
  EXPECT_EQ(assigned.message(), "relocation outside section");
}

// Link and Tool put the quoted text straight inside the kind's name, while Object, Json and Io
// wrap their payload in an inner Error(...). The UINT64_MAX row needs all 20 digits, so a line
// number printed as signed would come out as -1.
TEST(DebugRendering, PlainLayoutOfEveryKind) {
  EXPECT_EQ(plain(ElfError::link("relocation outside section")), R"(Link("relocation outside section"))");
  EXPECT_EQ(plain(ElfError::link("unknown Veldran relocation 10")),
            R"(Link("unknown Veldran relocation 10"))");
  EXPECT_EQ(plain(ElfError::link("")), R"(Link(""))");
  EXPECT_EQ(plain(ElfError::tool("a'b\"c")), R"(Tool("a'b\"c"))");
  EXPECT_EQ(plain(ElfError::object("bad magic")), R"(Object(Error("bad magic")))");
  EXPECT_EQ(plain(ElfError::json("trailing comma", 12, 4)),
            R"(Json(Error("trailing comma", line: 12, column: 4)))");
  EXPECT_EQ(plain(ElfError::json("x", UINT64_MAX, 0)),
            R"(Json(Error("x", line: 18446744073709551615, column: 0)))");

  // The expected text is built from the code itself because the number and the wording of the
  // message differ between platforms.
  const std::error_code code = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(plain(ElfError::io(code)), "Io(Error(value: " + std::to_string(code.value()) + ", category: \"" +
                                           code.category().name() + "\", message: \"" + code.message() +
                                           "\"))");
}

TEST(DebugRendering, StreamOperatorIsThePlainLayout) {
  std::ostringstream out;
  // The trailing '|' shows that the stream is still usable after the error and that no newline or
  // padding follows it.
  out << ElfError::link("alignment overflow") << '|';
  EXPECT_EQ(out.str(), R"(Link("alignment overflow")|)");
}

// Just the outermost level is broken up: the payload gets four spaces and a trailing comma, and an
// inner Error(...) stays on one line. A newline within the text is escaped, so it cannot add a
// line to the layout.
TEST(DebugRendering, MultiLineLayout) {
  EXPECT_EQ(quorl_elf::debug_string(ElfError::link("alignment overflow"), DebugLayout::multi_line),
            "Link(\n    \"alignment overflow\",\n)");
  EXPECT_EQ(quorl_elf::debug_string(ElfError::json("d", 1, 2), DebugLayout::multi_line),
            "Json(\n    Error(\"d\", line: 1, column: 2),\n)");
  EXPECT_EQ(quorl_elf::debug_string(ElfError::link("a\nb"), DebugLayout::multi_line),
            "Link(\n    \"a\\nb\",\n)");
}

// The texts are std::string because one of them holds a NUL byte, at which a C string would end.
// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct QuotedCase {
  const char* name;
  std::string text;
  std::string quoted;
};

class QuotedForm : public testing::TestWithParam<QuotedCase> {};

// Each row is checked twice, through write_quoted() alone and inside a rendered Tool error, so the
// two paths cannot drift apart.
TEST_P(QuotedForm, RendersAsTheTableSays) {
  std::ostringstream out;
  quorl_elf::write_quoted(out, GetParam().text);
  EXPECT_EQ(out.str(), GetParam().quoted);
  EXPECT_EQ(plain(ElfError::tool(GetParam().text)), "Tool(" + GetParam().quoted + ")");
}

using namespace std::string_literals;

// In two_char_escapes the s suffix matters: without it, adding '\0' would be pointer arithmetic
// and the NUL would be lost. A hex escape takes every hex digit after it, so a new row with a
// letter from a to f behind one must split the literal. In the invalid rows E2 82 is a valid
// beginning and gives one U+FFFD, while in ED A0 80 the second byte cannot follow ED, so each of
// the three bytes gives its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedForm,
    testing::Values(
        QuotedCase{"empty", "", R"("")"},
        QuotedCase{"two_char_escapes", "\t\n\r\\"s + '\0', R"("\t\n\r\\\0")"},
        QuotedCase{"quotes", "it's \"x\"", R"("it's \"x\"")"},
        QuotedCase{"printable_ascii", " ~azAZ09", R"(" ~azAZ09")"},
        QuotedCase{"control_characters", "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        QuotedCase{"e_acute_is_printable", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        QuotedCase{"combining_acute_is_grapheme_extend", "e\xCC\x81", R"("e\u{301}")"},
        QuotedCase{"no_break_space_is_not_printable", "\xC2\xA0", R"("\u{a0}")"},
        QuotedCase{"line_and_paragraph_separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},
        QuotedCase{"zero_width_joiner", "\xE2\x80\x8D", R"("\u{200d}")"},
        QuotedCase{"private_use_and_unassigned", "\xEE\x80\x80\xF4\x8F\xBF\xBF", R"("\u{e000}\u{10ffff}")"},
        QuotedCase{"emoji_is_printable", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        QuotedCase{"ideographic_space", "\xE3\x80\x80", R"("\u{3000}")"},
        // Runs longer than the rendering's buffer, on both sides of an escape.
        QuotedCase{"long_runs_around_an_escape", std::string(300, 'a') + "\x7f" + std::string(600, 'b'),
                   "\"" + std::string(300, 'a') + "\\u{7f}" + std::string(600, 'b') + "\""},
        // Each maximal invalid subsequence becomes one U+FFFD, which prints as itself.
        QuotedCase{"lone_continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        QuotedCase{"truncated_three_byte", "\xE2\x82", "\"\xEF\xBF\xBD\""},
        QuotedCase{"truncated_then_ascii", "\xF0\x9F\x98x", "\"\xEF\xBF\xBDx\""},
        QuotedCase{"overlong_two_byte", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"surrogate_encoding", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"above_max_code_point", "\xF4\x90\x80\x80",
                   "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"invalid_byte_ff", "\xFF\"", "\"\xEF\xBF\xBD\\\"\""}),
    [](const testing::TestParamInfo<QuotedCase>& info) { return info.param.name; });

// A sink that accepts `capacity` bytes, then fails every write.
class LimitedBuffer : public std::streambuf {
 public:
  // No put area is set, so every character arrives through overflow() and the capacity is exact to
  // the byte.
  explicit LimitedBuffer(std::size_t capacity) : capacity_(capacity) {}
  std::string text;

 protected:
  int_type overflow(int_type c) override {
    // An eof argument carries no character to store, so it must be answered with something other
    // than eof, which would mean failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // The eof returned here is what makes the stream set badbit.
    if (text.size() >= capacity_) return traits_type::eof();
    text.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::size_t capacity_;
};

TEST(DebugRendering, FailingSinkStopsTheRenderingAndReportsThroughTheStream) {
  const ElfError error = ElfError::json("description", 7, 9);
  const std::string full = plain(error);
  // Stops below full.size(), since a sink of exactly that size would succeed. At capacity 11 the
  // buffer must hold just "Json(Error(", which shows that nothing is written after the first
  // refused byte.
  for (std::size_t capacity = 0; capacity < full.size(); ++capacity) {
    LimitedBuffer buffer(capacity);
    std::ostream sink(&buffer);
    sink << error;
    EXPECT_TRUE(sink.bad()) << "capacity " << capacity;
    EXPECT_EQ(buffer.text, full.substr(0, capacity));
  }
  // A stream that has failed beforehand must receive nothing at all, even though its buffer could
  // still take the text.
  std::ostringstream already_failed;
  already_failed.setstate(std::ios::failbit);
  already_failed << error;
  EXPECT_EQ(already_failed.str(), "");
}

}  // namespace
