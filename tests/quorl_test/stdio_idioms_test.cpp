// The stdio idioms that ask for the descriptors behind the captured streams, run as checks
// in-process; and the C library behaviour that capture relies on to answer them (see
// src/quorl_test/run/stream_descriptor.cpp). The idioms that change the process for good
// (sync_with_stdio(false), reopening for the rest of the run) are run end to end by
// tests/e2e/stdio_cases.py.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "harness_test_support.hpp"
#include "quorl_test/run/stream_descriptor.hpp"

namespace quorl_test {
namespace {

using testing::make_check;
using testing::run_harness;

// The file behind a descriptor, as the system identifies it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_of(int descriptor) {
  struct stat status{};
  if (fstat(descriptor, &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

// What descriptors 1 and 2 were before the run, for the checks to compare with.
std::optional<FileId> real_stdout;
std::optional<FileId> real_stderr;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string temporary_path(const char* stem) {
  return ::testing::TempDir() + stem + std::to_string(::getpid());
}

void stdout_is_descriptor_1() { assert_eq(fileno(stdout), 1); }
void stderr_is_descriptor_2() { assert_eq(fileno(stderr), 2); }
void unlocked_fileno_agrees() { assert_eq(fileno_unlocked(stdout), 1); }
void fstat_sees_the_real_files() {
  assert_eq(file_of(fileno(stdout)) == real_stdout, true);
  assert_eq(file_of(fileno(stderr)) == real_stderr, true);
}
// Under a pipe or a file isatty() says no: for a real descriptor with ENOTTY, not EBADF.
void isatty_answers_for_descriptor_1() {
  errno = 0;
  const bool terminal = isatty(fileno(stdout)) == 1;
  assert_eq(terminal || errno == ENOTTY, true);
  assert_eq(terminal, isatty(1) == 1);
}
void dup_gives_the_real_file() {
  const int copy = dup(fileno(stdout));
  assert_eq(copy >= 0, true);
  const auto file = file_of(copy);
  close(copy);
  assert_eq(file == real_stdout, true);
}
// Reopened for good: the stream and descriptor 1 now lead to the file for every thread,
// until the run ends and the harness puts the real standard output back.
void freopen_stdout_without_restoring() {
  assert_eq(std::freopen(temporary_path("quorl_reopened_").c_str(), "w", stdout) != nullptr, true);
  std::printf("into the file\n");
  assert_eq(fileno(stdout), 1);
  std::cout << "still captured\n";
}

const std::array idioms{
    make_check("idiom::dup", &dup_gives_the_real_file),
    make_check("idiom::fileno_stderr", &stderr_is_descriptor_2),
    make_check("idiom::fileno_stdout", &stdout_is_descriptor_1),
    make_check("idiom::fileno_unlocked", &unlocked_fileno_agrees),
    make_check("idiom::fstat", &fstat_sees_the_real_files),
    make_check("idiom::isatty", &isatty_answers_for_descriptor_1),
};

TEST(StdioIdioms, TheCapturedStreamsAnswerForTheRealDescriptors) {
  real_stdout = file_of(1);
  real_stderr = file_of(2);
  ASSERT_TRUE(real_stdout && real_stderr);
  for (const char* workers : {"1", "4"}) {
    const auto run = run_harness(idioms, {"--test-threads", workers});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(testing::count_of(run.out, " ... ok\n"), idioms.size()) << run.out;
  }
}

TEST(StdioIdioms, AReopenedStdoutIsPutBackWhenTheRunEnds) {
  real_stdout = file_of(1);
  const std::array reopening{make_check("idiom::freopen", &freopen_stdout_without_restoring)};
  const auto run = run_harness(reopening, {"--show-output"});
  const std::string file = temporary_path("quorl_reopened_");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(file), "into the file\n") << "written before the run ended";
  EXPECT_NE(run.out.find("---- idiom::freopen stdout ----\nstill captured\n"), std::string::npos) << run.out;
  EXPECT_EQ(file_of(1), real_stdout) << "descriptor 1 is the real standard output again";
  EXPECT_EQ(fileno(stdout), 1);
  std::remove(file.c_str());
}

// The C library behaviour that stream_descriptor.cpp relies on.
ssize_t count_into(void* cookie, const char* /*bytes*/, size_t count) {
  *static_cast<std::size_t*>(cookie) += count;
  return static_cast<ssize_t>(count);
}

std::FILE* counting_stream(std::size_t& counter) {
  cookie_io_functions_t functions{};
  functions.write = &count_into;
  std::FILE* stream = fopencookie(&counter, "w", functions);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

TEST(StreamDescriptor, ACookieStreamReportsTheDescriptorAndStillWritesToItsCookie) {
  if (!detail::stream_descriptors_settable()) GTEST_SKIP() << "not settable with this C library";
  std::size_t written = 0;
  std::FILE* stream = counting_stream(written);
  EXPECT_EQ(fileno(stream), -1);
  detail::set_stream_descriptor(stream, 1);
  EXPECT_EQ(fileno(stream), 1);
  EXPECT_EQ(std::fputs("four", stream), 1);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(fcntl(1, F_GETFD), 0) << "closing it leaves the descriptor open";
}

TEST(StreamDescriptor, AReopenedCookieStreamBecomesAFileStreamOnItsDescriptor) {
  if (!detail::stream_descriptors_settable()) GTEST_SKIP() << "not settable with this C library";
  const std::string first = temporary_path("quorl_descriptor_first_");
  const std::string second = temporary_path("quorl_descriptor_second_");
  const int descriptor = open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(descriptor, 0);
  std::size_t written = 0;
  std::FILE* stream = counting_stream(written);
  detail::set_stream_descriptor(stream, descriptor);
  detail::allow_reopen(stream);
  ASSERT_EQ(std::freopen(second.c_str(), "w", stream), stream);
  EXPECT_EQ(fileno(stream), descriptor) << "the file is put on the stream's descriptor";
  EXPECT_EQ(std::fputs("reopened\n", stream), 1);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(read_file(second), "reopened\n");
  EXPECT_EQ(read_file(first), "");
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1) << "closing the file stream closed its descriptor";
  std::remove(first.c_str());
  std::remove(second.c_str());
}

TEST(StreamDescriptor, AFileStreamWritesThroughTheDescriptorItIsGiven) {
  if (!detail::stream_descriptors_settable()) GTEST_SKIP() << "not settable with this C library";
  const std::string named = temporary_path("quorl_descriptor_named_");
  const std::string other = temporary_path("quorl_descriptor_other_");
  std::FILE* stream = std::fopen(named.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  const int own = fileno(stream);
  const int elsewhere = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(elsewhere, 0);
  detail::set_stream_descriptor(stream, elsewhere);
  EXPECT_EQ(std::fputs("moved\n", stream), 1);
  EXPECT_EQ(std::fflush(stream), 0);
  detail::set_stream_descriptor(stream, own);
  EXPECT_EQ(std::fputs("back\n", stream), 1);
  EXPECT_EQ(std::fclose(stream), 0);
  close(elsewhere);
  EXPECT_EQ(read_file(other), "moved\n");
  EXPECT_EQ(read_file(named), "back\n");
  std::remove(named.c_str());
  std::remove(other.c_str());
}

}  // namespace
}  // namespace quorl_test
