// The check table of quorl_elf_selfcheck: names, order, source file, and name spans that
// point at each check's function name where it is defined.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "checks.hpp"

namespace {

std::vector<std::string> source_lines(const std::string& relative) {
  std::ifstream file(std::string(QUORL_ELF_SOURCE_DIR) + "/" + relative);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(SelfcheckTable, HoldsTheThreeChecksInAscendingOrder) {
  const auto table = tests::check_table();
  // Must be fatal: the lines below index the table up to 2.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "tests::applies_veldran_fields");
  EXPECT_EQ(table[1].name, "tests::run_relocation_is_image_relative");
  EXPECT_EQ(table[2].name, "tests::section_alignment_uses_absolute_image_address");
  // Comparing the function addresses catches a name paired with the wrong body.
  EXPECT_EQ(table[0].body, &tests::applies_veldran_fields);
  EXPECT_EQ(table[1].body, &tests::run_relocation_is_image_relative);
  EXPECT_EQ(table[2].body, &tests::section_alignment_uses_absolute_image_address);
  for (const auto& check : table) {
    EXPECT_FALSE(check.ignored);
    EXPECT_FALSE(check.ignore_message.has_value());
    EXPECT_EQ(check.expected_failure.kind, quorl_test::ExpectedFailure::Kind::none);
  }
}

// Lines and columns count from 1, and end_column is one past the name. In "void
// applies_veldran_fields() {" the name has 22 characters and starts at column 6, so its end column
// is 28 and the text is substr(5, 22).
TEST(SelfcheckTable, NameSpansPointAtTheFunctionNamesWhereTheyAreDefined) {
  for (const auto& check : tests::check_table()) {
    ASSERT_EQ(check.source_file, "src/selfcheck/checks.cpp");
    const auto lines = source_lines(std::string(check.source_file));
    ASSERT_EQ(check.start_line, check.end_line);
    ASSERT_GE(check.start_line, 1u);
    ASSERT_LE(check.start_line, lines.size()) << check.name;
    const std::string& line = lines[check.start_line - 1];
    ASSERT_GE(check.start_column, 1u);
    ASSERT_LE(check.end_column - 1, line.size()) << check.name;
    const std::string function = std::string(check.name.substr(std::string_view("tests::").size()));
    EXPECT_EQ(line.substr(check.start_column - 1, check.end_column - check.start_column), function);
    // The definition itself, not a mention: "void NAME() {".
    EXPECT_EQ(line, "void " + function + "() {") << check.name;
  }
}

}  // namespace
