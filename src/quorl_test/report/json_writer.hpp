// JSON text for the json report: string literals escaped as RFC 8259 requires, with
// ill-formed UTF-8 replaced by U+FFFD, and one-line objects built field by field.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorl_test::detail {

// Appends `text` as a JSON string literal, quotes included: '"' and '\' escaped, control
// characters as \n, \t, ... or \u00XX, each maximal ill-formed UTF-8 subsequence as one
// U+FFFD. Everything else is copied as it is.
void append_json_string(std::string& out, std::string_view text);

// A JSON object on one line, fields in the order added. The keys are the caller's
// literals and are written as they are.
class JsonObject {
 public:
  JsonObject& string_field(std::string_view key, std::string_view value);
  JsonObject& number_field(std::string_view key, std::uint64_t value);
  JsonObject& bool_field(std::string_view key, bool value);
  // The duration in seconds, as a number with six decimals.
  JsonObject& seconds_field(std::string_view key, std::chrono::nanoseconds value);
  // The object followed by a line feed.
  [[nodiscard]] std::string line() const;

 private:
  void start_field(std::string_view key);
  std::string text_ = "{";
};

}  // namespace quorl_test::detail
