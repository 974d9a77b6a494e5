// Calibration of the CPU burner, run at build time: finds the iteration count for which
// burn() takes the wanted CPU time on this machine and writes it as a header; with
// --measure it reports how long a given count takes now (compare.sh shows that figure).
//
//   harness_burn_calibrate --write HEADER [MILLISECONDS]   (default 5)
//   harness_burn_calibrate --measure ITERATIONS
//
// Times are thread CPU times, the least of several trials, so that other processes on a
// busy machine do not shift the result.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "burn.hpp"

namespace {

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The least CPU time of `trials` runs of burn(iterations), in seconds.
double least_time(std::uint64_t iterations, int trials) {
  double least = 1e9;
  for (int i = 0; i < trials; ++i) {
    const double start = cpu_seconds();
    harness_bench::burn(iterations);
    least = std::min(least, cpu_seconds() - start);
  }
  return least;
}

std::uint64_t calibrate(double seconds) {
  std::uint64_t iterations = 1 << 14;
  while (least_time(iterations, 3) < 1e-3) iterations *= 2;  // long enough to time well
  for (int round = 0; round < 3; ++round) {
    const double rate = static_cast<double>(iterations) / least_time(iterations, 9);
    iterations = static_cast<std::uint64_t>(rate * seconds);
  }
  return iterations;
}

bool parse_number(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value > 0;
}

int usage() {
  std::fputs("usage: harness_burn_calibrate --write HEADER [MILLISECONDS] | --measure ITERATIONS\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--measure") == 0) {
    double iterations = 0;
    if (!parse_number(argv[2], iterations)) return usage();
    std::printf("%.3f\n", least_time(static_cast<std::uint64_t>(iterations), 9) * 1e3);
    return 0;
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write") == 0) {
    double milliseconds = 5;
    if (argc == 4 && !parse_number(argv[3], milliseconds)) return usage();
    const std::uint64_t iterations = calibrate(milliseconds * 1e-3);
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
      std::perror(argv[2]);
      return 1;
    }
    std::fprintf(out,
                 "// Written by harness_burn_calibrate at build time: burn() iterations for about %g ms of\n"
                 "// CPU on the build machine.\n"
                 "#pragma once\n\n#include <cstdint>\n\nnamespace harness_bench {\n\n"
                 "inline constexpr std::uint64_t burn_iterations = %llu;\n\n}  // namespace harness_bench\n",
                 milliseconds, static_cast<unsigned long long>(iterations));
    if (std::fclose(out) != 0) {
      std::perror(argv[2]);
      return 1;
    }
    return 0;
  }
  return usage();
}
