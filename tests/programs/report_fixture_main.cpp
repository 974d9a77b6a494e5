// A program whose check names, messages and output hold everything the machine-readable
// reports must escape or replace: markup characters, "]]>", quotes, control characters,
// NUL, U+FFFE, ill-formed UTF-8 and characters outside the BMP. The end-to-end tests run
// it with --format json and --format junit and read the result with real parsers.
#include <array>
#include <cstdio>
#include <iostream>
#include <string_view>

#include <quorl_test/harness.hpp>

namespace {

void prints_markup() {
  std::cout << "<tag attr=\"v\">&amp; ]]> 'single' \"double\"</tag>\n";
  std::cout << "tab\there, carriage\rreturn\n";
}

void prints_controls() {
  constexpr char controls[] = "nul\0bell\a esc\x1b[31m del\x7f end\n";
  std::fwrite(controls, 1, sizeof controls - 1, stdout);
  std::cout << "nonchar \xEF\xBF\xBE bad \xFF\xC3 astral \xF0\x9F\x98\x80\n";
}

void fails_with_markup() { quorl_test::fail("expected <b> & \"q\" 'a' ]]>\nsecond\x01line \xE2\x82"); }

void passes_quietly() {}

void never_runs() { quorl_test::fail("an ignored check must not run"); }

constexpr quorl_test::CheckDescriptor check(std::string_view name, void (*body)(), bool ignored = false,
                                            std::optional<std::string_view> ignore_message = std::nullopt) {
  return {.name = name,
          .source_file = "tests/programs/report_fixture_main.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 2,
          .ignored = ignored,
          .ignore_message = ignore_message,
          .expected_failure = {},
          .body = body};
}

constexpr std::array table{
    check("markup::<a href=\"x\">&'</a>::prints", &prints_markup),
    check("controls::tab\there::bell\a::bad\xFF::nonchar\xEF\xBF\xBE::prints", &prints_controls),
    check("markup::fails", &fails_with_markup),
    check("no_namespace_\xF0\x9F\x98\x80", &passes_quietly),
    check("markup::ignored", &never_runs, true, "needs <network> & \"luck\"\n\x02"),
};

}  // namespace

int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, table);
  return 0;
}
