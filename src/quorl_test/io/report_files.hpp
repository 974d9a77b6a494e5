// Files that test runners name through the environment: the JUnit report the harness
// writes for XML_OUTPUT_FILE and the shard status file it touches. The paths are the
// caller's to choose; the harness opens exactly what they name and creates no directory.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorl_test::detail {

// A file at `path` could be written: its directory exists and it is not a directory
// itself. Checked before a run, so that a bad path does not waste it. The error is the
// system's reason.
[[nodiscard]] std::expected<void, std::string> check_file_destination(const std::string& path);

// `path` as an absolute path: unchanged when it is one (or empty), else joined to the
// current directory, so that a check that changes the directory does not move the file.
// The error is the system's reason why the current directory is unknown.
[[nodiscard]] std::expected<std::string, std::string> absolute_path(const std::string& path);

// Creates or replaces the file `path` with `contents`. A regular file (or a new one) is
// written to a temporary file in the same directory and renamed over `path`, so that a
// failed write never leaves a partial file; a symbolic link there is replaced, not
// followed. A device or pipe that already exists is written into as it is. The error is
// the system's reason.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::string& path,
                                                            std::string_view contents);

// Creates `path` if it is missing and sets its modification time to now. The error is
// the system's reason.
[[nodiscard]] std::expected<void, std::string> touch_file(const std::string& path);

// Removes `path`; a file that is already gone is no error. The error is the system's reason.
[[nodiscard]] std::expected<void, std::string> remove_file(const std::string& path);

}  // namespace quorl_test::detail
