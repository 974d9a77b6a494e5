// Flushing a runner's standard streams before it ends, each pair under its C stream's lock.
#include "quorl_test/isolate/stream_flush.hpp"

#include <cstdio>
#include <iostream>

#include "quorl_test/run/stream_lock.hpp"

namespace quorl_test::detail {
namespace {

// What `stream` has buffered goes to its destination. Through the buffer alone: flush()
// would first flush the stream it is tied to (std::cerr is tied to std::cout), which needs
// another C stream's lock.
void sync_buffer(std::ostream& stream) {
  if (std::streambuf* buffer = stream.rdbuf()) buffer->pubsync();
}

}  // namespace

void flush_standard_streams() {
  // std::cout and std::cerr write into (or past) the buffers of stdout and stderr: each
  // pair is flushed under its C stream's lock, one lock at a time, and left alone when a
  // parked thread holds that lock. No other stream: its lock may be held for good (by a
  // thread blocked in a read of it), and what it holds is no part of the report.
  if (const PatientStreamLock out(stdout); out.owns_lock()) {
    sync_buffer(std::cout);
    std::fflush(stdout);
  }
  if (const PatientStreamLock err(stderr); err.owns_lock()) {
    sync_buffer(std::cerr);
    std::fflush(stderr);
  }
}

}  // namespace quorl_test::detail
