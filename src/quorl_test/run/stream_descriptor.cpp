// Setting a C stream's descriptor on the GNU C library, through the members of its public
// FILE structure (struct _IO_FILE). What the harness relies on, tested in
// tests/quorl_test/stdio_idioms_test.cpp and by the stdio fixture end to end:
// - fileno() answers the member _fileno when it is not negative and the stream counts as a
//   file stream, which a fopencookie() stream does; fopencookie() stores -2 there.
// - A fopencookie() stream's writes, flushes and close go through its cookie functions,
//   never through _fileno, so setting it changes nothing else about the stream.
// - A file stream (fopen(), the standard streams) passes _fileno to write(2) on each
//   write, so pointing it at a duplicate of its descriptor moves where its bytes go and
//   nothing else; freopen() itself sets the member the same way.
// - freopen() of a byte stream stores a pointer through the member _wide_data unless it is
//   null; fopencookie() leaves the marker (pointer) -1 there, on which freopen() crashes.
//   A null _wide_data is what freopen() expects of a stream without wide data. Wide output
//   through such a stream after a freopen() is not supported.
// Elsewhere these are no-ops and stream_descriptors_settable() says so.
#include "quorl_test/run/stream_descriptor.hpp"

namespace quorl_test::detail {

#if defined(__GLIBC__)

bool stream_descriptors_settable() noexcept { return true; }

void set_stream_descriptor(std::FILE* stream, int descriptor) noexcept { stream->_fileno = descriptor; }

void allow_reopen(std::FILE* stream) noexcept { stream->_wide_data = nullptr; }

#else

bool stream_descriptors_settable() noexcept { return false; }

void set_stream_descriptor(std::FILE* /*stream*/, int /*descriptor*/) noexcept {}

void allow_reopen(std::FILE* /*stream*/) noexcept {}

#endif

}  // namespace quorl_test::detail
