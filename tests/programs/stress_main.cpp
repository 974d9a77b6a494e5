// Stress program for the harness: a table of generated checks (10,000 unless
// QUORL_STRESS_CHECKS says otherwise) that print through every captured stream, some from
// threads they spawn, some of them at the same time, some in large blocks; a few fail on
// their own thread or on a spawned one, a few are ignored. What check i prints is a pure
// function of i, mirrored by stress_report_check.py, which runs this program and checks
// every byte of the report.
#include <array>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <quorl_test/harness.hpp>

#ifndef QUORL_STRESS_CHECKS
#define QUORL_STRESS_CHECKS 10000
#endif

namespace stress {
namespace {

constexpr std::size_t check_count = QUORL_STRESS_CHECKS;
static_assert(check_count > 0 && check_count <= 100000, "names have five digits");

// The rules that give check i its shape; stress_report_check.py has the same ones.
constexpr std::size_t lines_of(std::size_t i) { return 8 + i % 4; }  // >= 8: every way of writing
constexpr bool spawns_one(std::size_t i) { return i % 7 == 3; }
constexpr bool spawns_pair(std::size_t i) { return i % 50 == 17; }
constexpr bool writes_large(std::size_t i) { return i % 100 == 41; }
constexpr bool fails_on_spawned(std::size_t i) { return i % 211 == 100; }
constexpr bool fails_itself(std::size_t i) { return i % 97 == 5; }
constexpr bool is_ignored(std::size_t i) { return i % 89 == 10; }
constexpr bool has_ignore_message(std::size_t i) { return (i / 89) % 2 == 0; }
constexpr std::size_t pair_lines = 20;  // per thread of a pair

std::string tag(std::size_t i) { return "c" + std::to_string(i); }

void write_all(const std::string& text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Line j of check i, written one of eight ways; the last one sends the pieces of a single
// line through four different streams.
void write_line(std::size_t i, std::size_t j) {
  switch ((i + j) % 8) {
    case 0:
      std::cout << 'c' << i << " l" << j << " cout\n";
      break;
    case 1:
      std::cerr << 'c' << i << " l" << j << " cerr\n";
      break;
    case 2:
      std::clog << 'c' << i << " l" << j << " clog" << std::endl;
      break;
    case 3:
      std::printf("c%zu l%zu printf\n", i, j);
      break;
    case 4:
      std::puts((tag(i) + " l" + std::to_string(j) + " puts").c_str());
      break;
    case 5:
      std::fprintf(stderr, "c%zu l%zu fprintf\n", i, j);
      break;
    case 6:
      write_all(tag(i) + " l" + std::to_string(j) + " fwrite\n", j % 2 == 0 ? stdout : stderr);
      break;
    case 7:
      std::cout << 'c' << i;
      std::printf(" l%zu", j);
      std::cerr << " mixed";
      std::fputc('\n', stderr);
      std::fflush(stdout);
      break;
  }
}

// Two threads at once, each writing whole lines in single writes: their lines may
// interleave, but each thread's stay complete and in order.
void pair_writer(std::size_t i, std::size_t thread) {
  for (std::size_t k = 0; k < pair_lines; ++k) {
    const std::string line = tag(i) + " t" + std::to_string(thread) + " n" + std::to_string(k) + "\n";
    if (k % 2 == 0) {
      std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    } else {
      write_all(line, stderr);
    }
  }
}

void run_check(std::size_t i) {
  for (std::size_t j = 0; j < lines_of(i); ++j) write_line(i, j);
  if (spawns_one(i)) {
    std::thread helper = quorl_test::spawn([i] {
      std::cout << 'c' << i << " spawned 0\n";
      std::printf("c%zu spawned 1\n", i);
      std::cerr << 'c' << i << " spawned 2\n";
    });
    helper.join();
  }
  if (spawns_pair(i)) {
    std::cout << 'c' << i << " pair begins\n";
    std::thread first = quorl_test::spawn(&pair_writer, i, std::size_t{0});
    std::thread second = quorl_test::spawn(&pair_writer, i, std::size_t{1});
    first.join();
    second.join();
    std::cout << 'c' << i << " pair ends\n";
  }
  if (writes_large(i)) {
    write_all(std::string(20000, 'x') + "\n", stdout);
    std::cout << std::string(5000, 'y') << '\n';
    // Up to 8 KiB: the C library writes a longer printf to an unbuffered stream in pieces,
    // without its stream lock (see the capture notes in quorl_test/harness.hpp).
    std::printf("%s\n", std::string(8000, 'z').c_str());
  }
  std::cout << 'c' << i << " end\n";
  if (fails_on_spawned(i)) {
    std::thread failing = quorl_test::spawn([i] {
      std::printf("c%zu failing thread\n", i);
      quorl_test::assert_eq(i, i + 1);
    });
    failing.join();
  }
  if (fails_itself(i)) quorl_test::fail("deliberate failure of " + tag(i));
  if (is_ignored(i)) quorl_test::fail("an ignored check ran");
}

template <std::size_t I>
void body() {
  run_check(I);
}

constexpr std::string_view name_prefix = "stress::check_";
constexpr std::size_t name_length = name_prefix.size() + 5;

// "stress::check_00000", "stress::check_00001", ...; one variable per name, since a single
// constant expression for all of them would exceed the compilers' evaluation limits.
constexpr std::array<char, name_length> make_name(std::size_t i) {
  std::array<char, name_length> name{};
  for (std::size_t k = 0; k < name_prefix.size(); ++k) name[k] = name_prefix[k];
  for (std::size_t k = name_length; k-- > name_prefix.size(); i /= 10)
    name[k] = static_cast<char>('0' + i % 10);
  return name;
}

template <std::size_t I>
constexpr std::array<char, name_length> name_of = make_name(I);

constexpr quorl_test::CheckDescriptor descriptor(std::size_t i, std::string_view name, void (*function)()) {
  return {.name = name,
          .source_file = "tests/programs/stress_main.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 1,
          .ignored = is_ignored(i),
          .ignore_message = is_ignored(i) && has_ignore_message(i)
                                ? std::optional<std::string_view>("not run under stress")
                                : std::nullopt,
          .expected_failure = {},
          .body = function};
}

// Built at start-up: as one constant expression it would exceed clang's evaluation limit.
const auto table = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<quorl_test::CheckDescriptor, check_count>{
      descriptor(I, std::string_view(name_of<I>.data(), name_length), &body<I>)...};
}(std::make_index_sequence<check_count>{});

}  // namespace
}  // namespace stress

int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, stress::table);
  return 0;
}
