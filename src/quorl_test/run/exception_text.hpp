// What an exception is, in words: its type (demangled) and, for the standard exceptions,
// strings and integers, its message or value.
#pragma once

#include <string>

namespace quorl_test::detail {

// The exception being handled: "std::runtime_error: boom", "std::string: \"text\"",
// "int: 42", or the bare type name ("fixture::Odd") of any other. Call it inside a catch
// handler. A failing step or a skip is rethrown instead, so that a handler for every
// exception passes them on to the check boundary.
[[nodiscard]] std::string handled_exception_text();

}  // namespace quorl_test::detail
