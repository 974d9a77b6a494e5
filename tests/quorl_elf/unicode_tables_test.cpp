// Checks the generated Unicode classifications (Grapheme_Extend, printable) against ICU for
// every code point, and against the characters the quoted form of message texts names.
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include "quorl_elf/unicode_class.hpp"

namespace {

using quorl_elf::detail::is_grapheme_extend;
using quorl_elf::detail::is_printable;

constexpr char32_t max_code_point = 0x10FFFF;

// The classification as ICU gives it.
bool icu_printable(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:         // Cc
    case U_FORMAT_CHAR:          // Cf
    case U_SURROGATE:            // Cs
    case U_PRIVATE_USE_CHAR:     // Co
    case U_UNASSIGNED:           // Cn
    case U_LINE_SEPARATOR:       // Zl
    case U_PARAGRAPH_SEPARATOR:  // Zp
      return false;
    case U_SPACE_SEPARATOR:  // Zs
      return c == U' ';
    default:
      return true;
  }
}

bool icu_grapheme_extend(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0;
}

std::string hex(char32_t c) {
  std::ostringstream text;
  text << "U+" << std::hex << std::uppercase << std::setfill('0') << std::setw(4)
       << static_cast<std::uint32_t>(c);
  return text.str();
}

// Compares a classification with ICU's over every code point and describes the first few
// differences.
template <class Ours, class Theirs>
::testing::AssertionResult agrees_with_icu(Ours ours, Theirs theirs) {
  constexpr int shown = 8;
  int mismatches = 0;
  std::ostringstream first;
  for (char32_t c = 0; c <= max_code_point; ++c) {
    const bool expected = theirs(c);
    if (ours(c) == expected) continue;
    if (mismatches < shown) first << ' ' << hex(c) << " (ICU: " << (expected ? "yes" : "no") << ')';
    ++mismatches;
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatches << " code points differ from ICU; first:" << first.str();
}

TEST(UnicodeTables, IcuImplementsTheTablesUnicodeVersion) {
  // The tables come from the Unicode 15.0 character database; the comparison below only
  // means something when ICU implements the same version.
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  EXPECT_EQ(version[0], 15) << "ICU implements Unicode " << text;
  EXPECT_EQ(version[1], 0) << "ICU implements Unicode " << text;
}

TEST(UnicodeTables, GraphemeExtendMatchesIcuForEveryCodePoint) {
  EXPECT_TRUE(agrees_with_icu(is_grapheme_extend, icu_grapheme_extend));
}

TEST(UnicodeTables, PrintableMatchesIcuForEveryCodePoint) {
  EXPECT_TRUE(agrees_with_icu(is_printable, icu_printable));
}

TEST(UnicodeTables, ValuesAboveTheCodeSpaceAreNeither) {
  for (const char32_t c :
       {char32_t{0x110000}, char32_t{0x110300}, char32_t{0x7FFFFFFF}, char32_t{0xFFFFFFFF}}) {
    EXPECT_FALSE(is_printable(c)) << hex(c);
    EXPECT_FALSE(is_grapheme_extend(c)) << hex(c);
  }
}

struct SpotCheck {
  char32_t c;
  bool printable;
  bool grapheme_extend;
};

// Characters with a known classification, independent of ICU: ASCII edges, spaces of
// each kind, the escapes' examples, and the ends of the code space.
constexpr SpotCheck spot_checks[] = {
    {0x0000, false, false},    // NUL, Cc
    {0x0001, false, false},    // Cc
    {0x0009, false, false},    // tab, Cc
    {0x001B, false, false},    // escape, Cc
    {0x001F, false, false},    // Cc
    {0x0020, true, false},     // space, the one printable Zs
    {0x0022, true, false},     // double quote
    {0x0027, true, false},     // apostrophe
    {0x005C, true, false},     // backslash
    {0x007E, true, false},     // tilde, last printable ASCII
    {0x007F, false, false},    // delete, Cc
    {0x0080, false, false},    // Cc
    {0x00A0, false, false},    // no-break space, Zs
    {0x00A1, true, false},     // Po
    {0x00AD, false, false},    // soft hyphen, Cf
    {0x00E9, true, false},     // e with acute, Ll
    {0x02FF, true, false},     // Sk, just below the first Grapheme_Extend
    {0x0300, true, true},      // combining grave accent, Mn
    {0x0301, true, true},      // combining acute accent, Mn
    {0x0378, false, false},    // unassigned, Cn
    {0x0903, true, false},     // Mc without Grapheme_Extend
    {0x09BE, true, true},      // Mc with Grapheme_Extend
    {0x1680, false, false},    // ogham space mark, Zs
    {0x200B, false, false},    // zero width space, Cf
    {0x200C, false, true},     // zero width non-joiner, Cf with Grapheme_Extend
    {0x200D, false, false},    // zero width joiner, Cf
    {0x2028, false, false},    // line separator, Zl
    {0x2029, false, false},    // paragraph separator, Zp
    {0x20DD, true, true},      // combining enclosing circle, Me
    {0x3000, false, false},    // ideographic space, Zs
    {0xD800, false, false},    // surrogate, Cs
    {0xDFFF, false, false},    // surrogate, Cs
    {0xE000, false, false},    // private use, Co
    {0xFEFF, false, false},    // byte order mark, Cf
    {0xFF9E, true, true},      // halfwidth voiced sound mark, Lm with Grapheme_Extend
    {0xFFFD, true, false},     // replacement character, So
    {0xFFFF, false, false},    // noncharacter, Cn
    {0x1F600, true, false},    // emoji, So
    {0x20000, true, false},    // CJK ideograph extension B, first of a range
    {0xE0001, false, false},   // language tag, Cf
    {0xE0020, false, true},    // tag space, Cf with Grapheme_Extend
    {0xE0100, true, true},     // variation selector 17, Mn
    {0x10FFFD, false, false},  // private use, Co
    {0x10FFFF, false, false},  // noncharacter, Cn
};

TEST(UnicodeTables, SpotChecks) {
  for (const SpotCheck& check : spot_checks) {
    EXPECT_EQ(is_printable(check.c), check.printable) << hex(check.c);
    EXPECT_EQ(is_grapheme_extend(check.c), check.grapheme_extend) << hex(check.c);
  }
}

}  // namespace
