// Runs one program and reports its wall time and peak resident memory, for compare.sh:
//
//   harness_bench_measure PROGRAM [ARGS...]
//
// The program's standard output goes to /dev/null, its standard error is inherited. On
// standard output this prints "WALL_MICROSECONDS PEAK_RSS_KIB"; the exit status is the
// program's (128 + the signal number when a signal ended it; 127 when it could not start).
//
// The clock runs from just before the fork to the moment the program has been reaped, so
// it holds only the program's own life, at microsecond resolution. The memory figure is
// the reaped child's ru_maxrss: the kernel counts into it what the child had before exec,
// a copy of this small process, so this tool stays free of large libraries.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

long long now_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: harness_bench_measure PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  const int null_output = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_output < 0) {
    std::perror("/dev/null");
    return 2;
  }
  const long long start = now_microseconds();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    dup2(null_output, STDOUT_FILENO);
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "harness_bench_measure: cannot run %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 2;
    }
  }
  const long long wall = now_microseconds() - start;
  std::printf("%lld %ld\n", wall, usage.ru_maxrss);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 2;
}
