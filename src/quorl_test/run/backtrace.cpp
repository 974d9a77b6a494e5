// Stack traces through glibc's backtrace() and the C++ runtime's demangler.
#include "quorl_test/run/backtrace.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quorl_test::detail {
namespace {

struct Frame {
  std::string function;  // demangled; "<unknown>" when the symbol is not exported
  std::string where;     // module(+offset) [address], as the C library reports it
};

std::string demangle(const std::string& mangled) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : mangled;
}

// backtrace_symbols() lines look like "module(symbol+0x1f) [0x55d0c0a0b1c2]".
Frame parse(std::string_view line) {
  Frame frame{"<unknown>", std::string(line)};
  const auto open = line.find('(');
  const auto plus = line.find('+', open == std::string_view::npos ? 0 : open);
  if (open != std::string_view::npos && plus != std::string_view::npos && plus > open + 1) {
    frame.function = demangle(std::string(line.substr(open + 1, plus - open - 1)));
  }
  return frame;
}

// Whether the frame's function belongs to the harness: the name up to its parameter list
// (which may begin with a return type, for templates) is in namespace quorl_test.
bool harness_frame(std::string_view function) {
  return function.substr(0, function.find('(')).find("quorl_test::") != std::string_view::npos;
}

bool boundary_frame(std::string_view function) {
  return function.starts_with("quorl_test::detail::run_check_body") ||
         function.starts_with("quorl_test::detail::run_inherited");
}

}  // namespace

[[gnu::noinline]] void run_check_body(void (*body)()) {
  body();
  asm volatile("");  // keeps this frame (no tail call into the body)
}

std::string stack_trace_text(bool full) {
  std::array<void*, 128> addresses{};
  const int count = ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
  if (count <= 1) return "stack backtrace:\n";
  // Frame 0 is this function.
  return stack_trace_text_of(
      std::span<void* const>(addresses.data() + 1, static_cast<std::size_t>(count - 1)), full);
}

std::string stack_trace_text_of(std::span<void* const> frames, bool full) {
  const int count = static_cast<int>(frames.size());
  std::unique_ptr<char*, decltype(&std::free)> symbols(
      count > 0 ? ::backtrace_symbols(frames.data(), count) : nullptr, &std::free);
  std::string text = "stack backtrace:\n";
  if (!symbols) return text;
  bool in_step = !full;  // the short form starts below the harness's own step frames
  int shown = 0;
  for (int i = 0; i < count; ++i) {
    const Frame frame = parse(symbols.get()[i]);
    if (!full) {
      // The short form: the failing step's callers down to the check's own frame.
      if (boundary_frame(frame.function)) break;
      if (in_step && harness_frame(frame.function)) continue;
      in_step = false;
    }
    text.append("  ");
    text.append(std::to_string(shown++));
    text.append(": ");
    text.append(frame.function);
    if (!full && frame.function == "<unknown>") {
      text.append(" at ");  // an internal function or a lambda: where it is, for addr2line
      text.append(frame.where);
    }
    text.push_back('\n');
    if (full) {
      text.append("        at ");
      text.append(frame.where);
      text.push_back('\n');
    }
  }
  return text;
}

}  // namespace quorl_test::detail
