// Writing the report file and touching the status file with POSIX calls, so that each
// failure is seen with its errno.
#include "quorl_test/io/report_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorl_test::detail {
namespace {

constexpr int create_mode = 0666;  // less the umask, as for any file a program creates

std::unexpected<std::string> failure(int code) { return std::unexpected(std::string(std::strerror(code))); }

// The directory part of `path` ("." when there is none) and the name part.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Writes all of `bytes` to `fd`; the errno value on failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::expected<void, std::string> write_in_place(const std::string& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failure(errno);
  const int error = write_all(fd, contents);
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (error != 0) return failure(error);
  if (closed != 0) return failure(closed);
  return {};
}

// A new, exclusive temporary file next to the final one: its descriptor and name.
std::pair<int, std::string> create_temporary(const std::string& directory, const std::string& name) {
  static std::atomic<unsigned> counter{0};
  constexpr std::size_t kept_name = 128;  // keep the temporary name within NAME_MAX
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = directory + "/." + name.substr(0, kept_name) + "." +
                                  std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) +
                                  ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, create_mode);
    if (fd >= 0 || errno != EEXIST) return {fd, temporary};
  }
  errno = EEXIST;
  return {-1, {}};
}

}  // namespace

std::expected<std::string, std::string> absolute_path(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::string directory(256, '\0');
  while (::getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE) return failure(errno);
    directory.resize(directory.size() * 2);
  }
  directory.resize(std::strlen(directory.c_str()));
  if (directory.back() != '/') directory += '/';
  return directory + path;
}

std::expected<void, std::string> check_file_destination(const std::string& path) {
  if (path.empty()) return failure(ENOENT);
  struct stat status{};
  if (path.back() == '/' || (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)))
    return failure(EISDIR);
  const std::string directory = split_path(path).first;
  if (::stat(directory.c_str(), &status) != 0) return failure(errno);
  if (!S_ISDIR(status.st_mode)) return failure(ENOTDIR);
  return {};
}

std::expected<void, std::string> replace_file(const std::string& path, std::string_view contents) {
  if (auto usable = check_file_destination(path); !usable) return usable;
  struct stat status{};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return write_in_place(path, contents);

  const auto [directory, name] = split_path(path);
  const auto [fd, temporary] = create_temporary(directory, name);
  if (fd < 0) return failure(errno);
  int error = write_all(fd, contents);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failure(error);
  }
  return {};
}

std::expected<void, std::string> touch_file(const std::string& path) {
  // Non-blocking, so that a pipe without a reader is an error instead of a hang.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, create_mode);
  if (fd < 0) return failure(errno);
  const int error = ::futimens(fd, nullptr) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) return failure(error);
  return {};
}

std::expected<void, std::string> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failure(errno);
  return {};
}

}  // namespace quorl_test::detail
