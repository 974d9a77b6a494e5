// The thread floor: creates and joins COUNT threads (default 10,000), at most WORKERS at
// a time (default: the CPUs this process may run on, as quorl_test counts its default
// workers), each running the trivial check body and nothing else. What a harness that
// gives every check a new thread cannot go below.
//
//   harness_thread_floor [COUNT [WORKERS]]
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "echo.hpp"

namespace {

void* trivial_body(void*) {
  if (harness_bench::echo(1) != 1) std::abort();
  return nullptr;
}

std::size_t cpus_available() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&cpus));
  }
  return 1;
}

bool parse_count(const char* text, std::size_t& value) {
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') return false;
  value = static_cast<std::size_t>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 10'000;
  std::size_t workers = cpus_available();
  if (argc > 3 || (argc > 1 && !parse_count(argv[1], count)) ||
      (argc > 2 && (!parse_count(argv[2], workers) || workers == 0))) {
    std::fputs("usage: harness_thread_floor [COUNT [WORKERS]]\n", stderr);
    return 2;
  }
  // A ring of the running threads: the oldest is joined before its slot is reused.
  std::vector<pthread_t> ring(workers);
  for (std::size_t i = 0; i < count; ++i) {
    pthread_t& slot = ring[i % workers];
    if (i >= workers && pthread_join(slot, nullptr) != 0) std::abort();
    if (const int error = pthread_create(&slot, nullptr, &trivial_body, nullptr); error != 0) {
      std::fprintf(stderr, "pthread_create: %s\n", std::strerror(error));
      return 1;
    }
  }
  for (std::size_t i = count > workers ? count - workers : 0; i < count; ++i) {
    if (pthread_join(ring[i % workers], nullptr) != 0) std::abort();
  }
  return 0;
}
