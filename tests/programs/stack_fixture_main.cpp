// Checks that use much of their thread's stack, for the end-to-end tests of check-thread
// stacks (tests/e2e/stack_check.py):
//   stack::recurses_deep  recurses until STACK_FIXTURE_DEPTH_KIB KiB of stack are in use
//                         (default 6144) and passes;
//   stack::overflows      recurses without end. Its own fault handler tells on standard
//                         error whether the first fault hit the page just below the
//                         thread's stack, where the guard lies, then lets the fault kill
//                         the process.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorl_test/harness.hpp>

namespace stack_fixture {
namespace {

constexpr std::size_t frame_bytes = 512;  // well below a page: every page gets touched in turn

// Recurses while less than `depth` bytes of stack lie between `top` and this frame, and
// gives the number of frames. The buffer keeps each frame large; the use of the buffer
// after the call keeps the call from becoming a jump.
[[gnu::noinline]] std::size_t recurse(std::uintptr_t top, std::size_t depth) {
  volatile char buffer[frame_bytes];
  buffer[0] = 1;
  const auto here = reinterpret_cast<std::uintptr_t>(&buffer[0]);
  const std::size_t frames = top - here < depth ? recurse(top, depth) + 1 : 1;
  return frames + static_cast<std::size_t>(buffer[0] - 1);
}

std::size_t depth_setting() {
  const char* text = std::getenv("STACK_FIXTURE_DEPTH_KIB");
  const unsigned long kib = text != nullptr ? std::strtoul(text, nullptr, 10) : 6144;
  return static_cast<std::size_t>(kib) * 1024;
}

void recurses_deep() {
  int top = 0;
  const std::size_t frames = recurse(reinterpret_cast<std::uintptr_t>(&top), depth_setting());
  quorl_test::assert_eq(frames > 1, true);
}

// The lowest address of the thread's stack, noted before the overflow.
std::uintptr_t stack_low = 0;

void write_text(std::string_view text) { (void)!write(STDERR_FILENO, text.data(), text.size()); }

void on_fault(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (address < stack_low && address >= stack_low - page) {
    write_text("stack fixture: the overflow faulted in the page below the stack\n");
  } else {
    write_text("stack fixture: a fault outside the page below the stack\n");
  }
  // Returning re-runs the faulting access, which now ends the process by the signal.
  signal(SIGSEGV, SIG_DFL);
}

// Ends only at a frame count no stack can hold.
[[gnu::noinline]] std::size_t recurse_forever(std::size_t frames) {
  volatile char buffer[frame_bytes];
  buffer[0] = 1;
  if (frames == SIZE_MAX) return 0;
  return recurse_forever(frames + 1) + static_cast<std::size_t>(buffer[0]);
}

void overflows() {
  pthread_attr_t attributes;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) quorl_test::fail("pthread_getattr_np failed");
  pthread_attr_getstack(&attributes, &low, &size);
  pthread_attr_destroy(&attributes);
  stack_low = reinterpret_cast<std::uintptr_t>(low);

  // The handler runs on a stack of its own, since this thread's is used up.
  static std::array<char, std::size_t{64} << 10> handler_stack;
  stack_t alternate{};
  alternate.ss_sp = handler_stack.data();
  alternate.ss_size = handler_stack.size();
  sigaltstack(&alternate, nullptr);
  struct sigaction action{};
  action.sa_sigaction = &on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  (void)recurse_forever(0);
}

quorl_test::CheckDescriptor check(std::string_view name, void (*body)()) {
  return {.name = name,
          .source_file = "tests/programs/stack_fixture_main.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 1,
          .ignore_message = std::nullopt,
          .body = body};
}

const std::array table{check("stack::overflows", &overflows), check("stack::recurses_deep", &recurses_deep)};

}  // namespace
}  // namespace stack_fixture

int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, stack_fixture::table);
  return 0;
}
