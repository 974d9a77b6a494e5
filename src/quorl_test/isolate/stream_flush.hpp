// Flushing a runner's standard streams before it ends with _exit(), which flushes none,
// whatever the end. (At a clean end the runner flushes every other stream too, after its
// last event: see EventWriter::runner_ended.)
#pragma once

namespace quorl_test::detail {

// Flushes std::cout and stdout, std::cerr and stderr, each pair under its C stream's
// lock; after a crash or an exit each pair only if its lock comes free soon.
void flush_standard_streams();

}  // namespace quorl_test::detail
