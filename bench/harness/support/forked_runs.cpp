// Forked runs: a forked child that ends at once, and one that runs the checks as an
// ordinary run does.
#include "forked_runs.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace harness_bench {

namespace {

constexpr int failure_status = 101;

// A forked child, and in each process its end of the pipe by which the child says one
// byte before it ends.
struct Forked {
  pid_t pid = -1;  // 0 in the child; -1 when the fork could not be made
  int end = -1;
};

// Forks with nothing left in the buffers (the child starts with a copy of them): pid -1,
// after a message on standard error, when that fails.
Forked fork_with_a_pipe() {
  int ends[2];  // NOLINT(*-avoid-c-arrays): pipe2 takes an array
  if (pipe2(ends, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "forked run: cannot make a pipe: %s\n", std::strerror(errno));
    return {};
  }
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "forked run: cannot fork: %s\n", std::strerror(errno));
    close(ends[0]);
    close(ends[1]);
    return {};
  }
  close(ends[child == 0 ? 0 : 1]);
  return {child, ends[child == 0 ? 1 : 0]};
}

// In the child: says its byte and ends.
[[noreturn]] void say_and_end(int end) {
  const char byte = 0;
  _exit(write(end, &byte, 1) == 1 ? 0 : failure_status);
}

// In the parent: waits for the child's byte, true when it came.
bool byte_came(int end) {
  char byte = 1;
  ssize_t got = 0;
  do {
    got = read(end, &byte, 1);
  } while (got < 0 && errno == EINTR);
  close(end);
  return got == 1;
}

}  // namespace

bool fork_a_child_that_ends_at_once() {
  const Forked child = fork_with_a_pipe();
  if (child.pid < 0) return false;
  if (child.pid == 0) say_and_end(child.end);
  if (byte_came(child.end)) return true;
  std::fprintf(stderr, "forked run: the child ended without a word\n");
  return false;
}

int run_in_forked_child(const std::function<void()>& run) {
  const Forked child = fork_with_a_pipe();
  if (child.pid < 0) return failure_status;
  if (child.pid == 0) {
    run();
    std::cout.flush();
    std::fflush(nullptr);
    say_and_end(child.end);
  }
  if (byte_came(child.end)) return 0;
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) return failure_status;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : failure_status;
}

}  // namespace harness_bench
