// The failure messages of the assertions of <quorl_test/assertions.hpp>: comparisons,
// plain expressions, assert_near and the throw assertions. Each builds its message and
// ends the check through fail_step().
#include <string>

#include <quorl_test/detail/steps.hpp>
#include <quorl_test/detail/value_text.hpp>

#include "quorl_test/run/exception_text.hpp"

namespace quorl_test::detail {
namespace {

// First line shared by the comparison, expression and tolerance failures: for `a == b` it gives
// "assertion `a == b` failed", with no newline, so callers start each detail line with their own.
std::string assertion_line(std::string_view expression) {
  std::string message = "assertion `";
  message.append(expression);
  message.append("` failed");
  return message;
}

// The outcome continues the sentence after the expression, so it has to start with a verb phrase
// and no leading space: `f()` with "to throw E, but it threw nothing" reads "expected `f()` to
// throw E, but it threw nothing".
std::string expectation(std::string_view expression, std::string_view outcome) {
  std::string message = "expected `";
  message.append(expression);
  message.append("` ");
  message.append(outcome);
  return message;
}

}  // namespace

[[noreturn]] void fail_comparison(std::string_view expression, std::string_view left, std::string_view right,
                                  std::source_location where) {
  std::string message = assertion_line(expression);
  message.append("\n  left: ");
  message.append(left);
  // One leading space here against two before "left:" puts both colons, and so both values, in the
  // same column.
  message.append("\n right: ");
  message.append(right);
  fail_step(message, where);
}

[[noreturn]] void fail_expression(std::string_view expression, std::string_view value,
                                  std::source_location where) {
  std::string message = assertion_line(expression);
  // An empty value text means there is nothing to show beyond the expression, and the message
  // stays a single line.
  if (!value.empty()) {
    message.append("\n value: ");
    message.append(value);
  }
  fail_step(message, where);
}

[[noreturn]] void fail_near(std::string_view left, std::string_view right, std::string_view tolerance,
                            std::source_location where) {
  // The condition is fixed text because the caller passes only the operands and the tolerance, not
  // an expression.
  std::string message = assertion_line("|left - right| <= tolerance");
  message.append("\n  left: ");
  message.append(left);
  message.append("\n right: ");
  message.append(right);
  message.append("\n tolerance: ");
  message.append(tolerance);
  fail_step(message, where);
}

[[noreturn]] void fail_bad_tolerance(std::string_view tolerance, std::source_location where) {
  std::string message = "assert_near needs a tolerance of 0 or more, not ";
  message.append(tolerance);
  fail_step(message, where);
}

[[noreturn]] void fail_threw_nothing(std::string_view expression, std::string_view type,
                                     std::source_location where) {
  std::string outcome = "to throw ";
  outcome.append(type);
  outcome.append(", but it threw nothing");
  fail_step(expectation(expression, outcome), where);
}

[[noreturn]] void fail_threw_other(std::string_view expression, std::string_view type,
                                   std::source_location where) {
  std::string outcome = "to throw ";
  outcome.append(type);
  outcome.append(", but it threw ");
  // Describes the exception being handled, so this must be called from inside the catch block. A
  // failing step or a skip is rethrown from here instead of described, which leaves the original
  // end of the check in force.
  outcome.append(handled_exception_text());
  fail_step(expectation(expression, outcome), where);
}

[[noreturn]] void fail_threw_without_text(std::string_view expression, std::string_view type,
                                          std::string_view text, std::source_location where) {
  std::string outcome = "to throw ";
  outcome.append(type);
  outcome.append(" with a message that contains ");
  // Quoted, so that the expected text stands apart from the sentence around it.
  outcome.append(quoted_text(text));
  outcome.append(", but it threw ");
  outcome.append(handled_exception_text());
  fail_step(expectation(expression, outcome), where);
}

[[noreturn]] void fail_threw(std::string_view expression, std::source_location where) {
  std::string outcome = "not to throw, but it threw ";
  // As in the other throw failures, a step failure or skip raised inside the expression leaves
  // here unchanged and never becomes "it threw".
  outcome.append(handled_exception_text());
  fail_step(expectation(expression, outcome), where);
}

}  // namespace quorl_test::detail
