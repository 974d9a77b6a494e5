// Taking a C stream's lock by polling, so that the wait can end once a crash or an exit
// has left its holder parked.
#include "quorl_test/run/stream_lock.hpp"

#include <optional>
#include <thread>

#include "quorl_test/run/abnormal_end.hpp"

namespace quorl_test::detail {

PatientStreamLock::PatientStreamLock(std::FILE* stream, std::chrono::milliseconds patience) noexcept
    : stream_(stream) {
  // A thread that is about to crash may hold the lock already: its end is then recorded
  // during the wait, and the patience counts from the moment it is seen.
  std::optional<std::chrono::steady_clock::time_point> until;
  while (ftrylockfile(stream_) != 0) {
    if (thread_parked()) {
      const auto now = std::chrono::steady_clock::now();
      if (!until) until = now + patience;
      if (now >= *until) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  owned_ = true;
}

PatientStreamLock::~PatientStreamLock() {
  if (owned_) funlockfile(stream_);
}

}  // namespace quorl_test::detail
