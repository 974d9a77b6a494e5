// The thread floor: creates and joins COUNT threads (default 10,000), at most WORKERS at
// a time (default: the CPUs this process may run on, as quorl_test counts its default
// workers), each running the trivial check body and nothing else. What a harness that
// gives every check a new thread with the C library's default stacks cannot go below.
//
// With --reused-stacks every thread runs on a stack mapped once per worker slot (8 MiB
// above a 64 KiB inaccessible guard, as the harness maps them) and reused after the join:
// what a harness that creates every thread from one thread on reused stacks cannot go
// below.
//
//   harness_thread_floor [--reused-stacks] [COUNT [WORKERS]]
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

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

// The attributes of a thread on a stack of its own, mapped here and never unmapped.
bool map_stack(pthread_attr_t& attributes) {
  constexpr std::size_t guard = std::size_t{64} << 10;
  constexpr std::size_t size = std::size_t{8} << 20;
  void* mapping = mmap(nullptr, guard + size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED || mprotect(mapping, guard, PROT_NONE) != 0) return false;
  pthread_attr_init(&attributes);
  return pthread_attr_setstack(&attributes, static_cast<char*>(mapping) + guard, size) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 10'000;
  std::size_t workers = cpus_available();
  const bool reused_stacks = argc > 1 && std::strcmp(argv[1], "--reused-stacks") == 0;
  if (reused_stacks) {
    --argc;
    ++argv;
  }
  if (argc > 3 || (argc > 1 && !parse_count(argv[1], count)) ||
      (argc > 2 && (!parse_count(argv[2], workers) || workers == 0))) {
    std::fputs("usage: harness_thread_floor [--reused-stacks] [COUNT [WORKERS]]\n", stderr);
    return 2;
  }
  // A ring of the running threads: the oldest is joined before its slot is reused.
  std::vector<pthread_t> ring(workers);
  std::vector<pthread_attr_t> stacks(reused_stacks ? workers : 0);
  for (std::size_t i = 0; i < count; ++i) {
    pthread_t& slot = ring[i % workers];
    if (i >= workers && pthread_join(slot, nullptr) != 0) std::abort();
    const pthread_attr_t* attributes = nullptr;
    if (reused_stacks) {
      if (i < workers && !map_stack(stacks[i])) {
        std::fputs("harness_thread_floor: cannot map a stack\n", stderr);
        return 1;
      }
      attributes = &stacks[i % workers];
    }
    if (const int error = pthread_create(&slot, attributes, &trivial_body, nullptr); error != 0) {
      std::fprintf(stderr, "pthread_create: %s\n", std::strerror(error));
      return 1;
    }
  }
  for (std::size_t i = count > workers ? count - workers : 0; i < count; ++i) {
    if (pthread_join(ring[i % workers], nullptr) != 0) std::abort();
  }
  return 0;
}
