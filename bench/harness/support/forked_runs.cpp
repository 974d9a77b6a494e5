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

// Waits for the one byte a child writes to `end` before it ends: true when it came.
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
  int ends[2];  // NOLINT(*-avoid-c-arrays): pipe2 takes an array
  if (pipe2(ends, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "forked run: cannot make a pipe: %s\n", std::strerror(errno));
    return false;
  }
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "forked run: cannot fork: %s\n", std::strerror(errno));
    return false;
  }
  if (child == 0) {
    const char started = 0;
    _exit(write(ends[1], &started, 1) == 1 ? 0 : failure_status);
  }
  close(ends[1]);
  if (byte_came(ends[0])) return true;
  std::fprintf(stderr, "forked run: the child ended without a word\n");
  return false;
}

int run_in_forked_child(const std::function<void()>& run) {
  int ends[2];  // NOLINT(*-avoid-c-arrays): pipe2 takes an array
  if (pipe2(ends, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "forked run: cannot make a pipe: %s\n", std::strerror(errno));
    return failure_status;
  }
  // The child starts with a copy of this process: nothing may wait in its buffers.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "forked run: cannot fork: %s\n", std::strerror(errno));
    return failure_status;
  }
  if (child == 0) {
    close(ends[0]);
    run();
    std::cout.flush();
    std::fflush(nullptr);
    const char passed = 0;
    _exit(write(ends[1], &passed, 1) == 1 ? 0 : failure_status);
  }
  close(ends[1]);
  if (byte_came(ends[0])) return 0;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return failure_status;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : failure_status;
}

}  // namespace harness_bench
