// Flushing a runner's streams before it ends with _exit(), which flushes none: the
// standard pairs whatever the end, and every other stream at a clean end, as exit()
// does at the end of a run without --isolate.
#pragma once

#include <chrono>

namespace quorl_test::detail {

// Flushes std::cout and stdout, std::cerr and stderr, each pair under its C stream's
// lock; after a crash or an exit each pair only if its lock comes free soon.
void flush_standard_streams();

// Flushes every C stream of the process, waiting at most `bound` for it: fflush(nullptr)
// waits for the lock of each stream, and a thread blocked in a read of one (a check's thread
// left waiting on standard input, say) holds that lock for as long as it waits. So the flush
// runs on a detached thread of its own, which the process's _exit() ends if it is stuck
// there; the streams that come before the held one in the C library's list are flushed all
// the same. True when it was done in time.
bool flush_every_stream_within(std::chrono::milliseconds bound);

}  // namespace quorl_test::detail
