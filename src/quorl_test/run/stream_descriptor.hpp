// The file descriptor a C stream reports and writes through, set from outside. Standard C
// has fileno() to read it but nothing to set it; capture needs both, so that its
// replacement streams answer fileno() like the streams they stand in for, and so that the
// harness's own streams can keep writing to the real output while a check redirects
// descriptor 1 or 2.
#pragma once

#include <cstdio>

namespace quorl_test::detail {

// Whether this C library lets the harness set a stream's descriptor. Where it does not,
// fileno() of a captured stream answers -1 and a check's freopen() of stdout or stderr is
// not supported.
[[nodiscard]] bool stream_descriptors_settable() noexcept;

// Makes `stream` report and write through `descriptor`. For a stream made by fopencookie()
// only fileno() changes: its writes still go to the cookie's functions.
void set_stream_descriptor(std::FILE* stream, int descriptor) noexcept;

// Lets freopen() turn the fopencookie() stream `stream` into a file stream without
// crashing. Call it once, before the stream is used.
void allow_reopen(std::FILE* stream) noexcept;

}  // namespace quorl_test::detail
