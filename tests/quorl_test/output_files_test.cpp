// The report file written for XML_OUTPUT_FILE and the touched shard status file, in a
// scratch directory: created or replaced whole, never through a missing directory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "quorl_test/io/report_files.hpp"

namespace quorl_test::detail {
namespace {

namespace fs = std::filesystem;

// "ok", or the system's reason the step gave.
std::string outcome(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

// Gives each test a new, empty directory of its own, so entries() can be compared with the exact
// set of files the test should leave. A stray temporary file then shows up as an extra name.
class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs the six X at the end and overwrites them in place, which is why the pattern is
    // a modifiable string. Afterwards it holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "quorl_output_files_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  [[nodiscard]] std::string path(std::string_view name) const { return (dir_ / name).string(); }

  // Returns bare names in a set, so the unspecified order of directory iteration does not matter.
  [[nodiscard]] std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  // A file that can't be opened reads as empty, so entries() is what tells a missing file from an
  // empty one.
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(OutputFiles, CreatesThenReplacesTheFileAndLeavesNothingElse) {
  const std::string report = path("report.xml");
  EXPECT_EQ(outcome(check_file_destination(report)), "ok");
  EXPECT_EQ(outcome(replace_file(report, "first")), "ok");
  EXPECT_EQ(contents(report), "first");
  EXPECT_EQ(outcome(replace_file(report, "second, longer")), "ok");
  EXPECT_EQ(contents(report), "second, longer");
  // Going from 14 bytes to none shows that nothing of the longer text survives.
  EXPECT_EQ(outcome(replace_file(report, "")), "ok");
  EXPECT_EQ(contents(report), "");
  EXPECT_EQ(entries(), std::set<std::string>{"report.xml"});
}

TEST_F(OutputFiles, NeverCreatesADirectoryOrWritesOverOne) {
  const std::string missing = path("missing/report.xml");
  EXPECT_EQ(outcome(check_file_destination(missing)), "No such file or directory");
  EXPECT_EQ(outcome(replace_file(missing, "x")), "No such file or directory");
  EXPECT_EQ(outcome(replace_file(dir_.string(), "x")), "Is a directory");
  // The trailing slash names a directory, so this is refused as one although sub does not exist.
  EXPECT_EQ(outcome(replace_file(path("sub/"), "x")), "Is a directory");
  EXPECT_EQ(outcome(replace_file("", "x")), "No such file or directory");
  EXPECT_EQ(outcome(replace_file(path("plain"), "file")), "ok");
  // plain is a regular file, so it can't serve as the parent directory of a report.
  EXPECT_EQ(outcome(check_file_destination(path("plain/report.xml"))), "Not a directory");
  EXPECT_EQ(entries(), std::set<std::string>{"plain"});
}

TEST_F(OutputFiles, ASymbolicLinkIsReplacedNotFollowed) {
  ASSERT_EQ(outcome(replace_file(path("target"), "kept")), "ok");
  fs::create_symlink(path("target"), path("link"));
  // The link points into a directory that does not exist. Replacing the link itself still works,
  // while following it would fail.
  fs::create_symlink(path("missing/report.xml"), path("dangling"));
  EXPECT_EQ(outcome(replace_file(path("link"), "report")), "ok");
  EXPECT_EQ(outcome(replace_file(path("dangling"), "report")), "ok");
  EXPECT_FALSE(fs::is_symlink(path("link")));
  EXPECT_FALSE(fs::is_symlink(path("dangling")));
  EXPECT_EQ(contents(path("link")), "report");
  EXPECT_EQ(contents(path("target")), "kept");
  EXPECT_EQ(entries(), (std::set<std::string>{"dangling", "link", "target"}));  // no "missing" directory
}

TEST_F(OutputFiles, AnExistingDeviceIsWrittenIntoAsItIs) {
  EXPECT_EQ(outcome(replace_file("/dev/null", "report")), "ok");
  // Renaming a new file over the path would leave a regular file where the device was, given the
  // rights to do so.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A write that fails half-way (here: over the file size limit) leaves the old report as it
// was and no temporary file behind.
TEST_F(OutputFiles, AFailedWriteLeavesTheOldFileWhole) {
  const std::string report = path("report.xml");
  ASSERT_EQ(outcome(replace_file(report, "old")), "ok");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with EFBIG instead.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. The 64 bytes
  // written below are well over 8.
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit is restored, since the limit holds for the
  // whole process and could also hit the test's own output.
  const auto problem = outcome(replace_file(report, std::string(64, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(problem, "File too large");
  EXPECT_EQ(contents(report), "old");
  EXPECT_EQ(entries(), std::set<std::string>{"report.xml"});
}

TEST_F(OutputFiles, TouchCreatesAnEmptyFileOrRenewsTheTimeOfOneThatExists) {
  const std::string status = path("status");
  EXPECT_EQ(outcome(touch_file(status)), "ok");
  EXPECT_EQ(contents(status), "");
  ASSERT_EQ(outcome(replace_file(status, "content")), "ok");
  // Set a day back, so that the renewed time is later by far more than the one-hour margin checked
  // below, whatever the precision of the file system's clock.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(status, old_time);
  EXPECT_EQ(outcome(touch_file(status)), "ok");
  // Touching must not truncate a file that already has content.
  EXPECT_EQ(contents(status), "content");
  EXPECT_GT(fs::last_write_time(status), old_time + std::chrono::hours(1));
  EXPECT_EQ(outcome(touch_file(path("missing/status"))), "No such file or directory");
  EXPECT_EQ(outcome(touch_file(dir_.string())), "Is a directory");
}

}  // namespace
}  // namespace quorl_test::detail
