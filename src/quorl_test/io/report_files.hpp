// Files that test runners name through the environment: the JUnit report the harness
// writes for XML_OUTPUT_FILE and the shard status file it touches. The paths are the
// caller's to choose; the harness opens exactly what they name and creates no directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorl_test::detail {

// Why `path` cannot become a file, checked before a run so that a bad path does not
// waste it: nothing when its directory exists and it is not a directory itself.
[[nodiscard]] std::optional<std::string> file_destination_problem(const std::string& path);

// Creates or replaces the file `path` with `contents`. A regular file (or a new one) is
// written to a temporary file in the same directory and renamed over `path`, so that a
// failed write never leaves a partial file; a symbolic link there is replaced, not
// followed. A device or pipe that already exists is written into as it is. The error is
// the system's reason.
[[nodiscard]] std::optional<std::string> replace_file(const std::string& path, std::string_view contents);

// Creates `path` if it is missing and sets its modification time to now. The error is
// the system's reason.
[[nodiscard]] std::optional<std::string> touch_file(const std::string& path);

}  // namespace quorl_test::detail
