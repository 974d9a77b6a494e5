// Stack traces for failure texts, taken on the failing thread at the moment of failure.
#pragma once

#include <span>
#include <string>

namespace quorl_test::detail {

// "stack backtrace:" and one line per frame, function names demangled. The short form
// shows the frames from the failing step's caller down to the check body; the full form
// shows every frame with its module and offset. Names need the executable's symbols to be
// exported (the harness links its users with -rdynamic); functions with internal linkage
// and lambdas show as "<unknown>" with their module and offset.
[[nodiscard]] std::string stack_trace_text(bool full);

// The same text for addresses recorded earlier (innermost first), for instance by a signal
// handler; the names are looked up now, on the calling thread.
[[nodiscard]] std::string stack_trace_text_of(std::span<void* const> frames, bool full);

// The frame below which a check body runs; the short form stops there. Never inlined, so
// that it appears in every trace of a check.
void run_check_body(void (*body)());

}  // namespace quorl_test::detail
