// Output sinks keep their first failure: the report's sink then stops writing, so that a
// report never has a hole, while the sink of the harness's messages goes on trying.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "quorl_test/io/output_sink.hpp"

namespace quorl_test::detail {
namespace {

// Fails its second write only.
class HiccupSink final : public OutputSink {
 public:
  explicit HiccupSink(AfterFailure after_failure) : OutputSink(after_failure) {}
  std::string text;
  int attempts = 0;

 private:
  std::expected<void, OutputError> put(std::string_view bytes) override {
    // The attempt is counted before it fails, so attempts includes the failed write while text
    // holds only what got through.
    if (++attempts == 2) return std::unexpected(OutputError{EAGAIN});
    text.append(bytes);
    return {};
  }
};

TEST(OutputSink, TheReportStopsAtItsFirstFailureAndMessagesGoOn) {
  HiccupSink report(AfterFailure::stop);
  HiccupSink messages(AfterFailure::retry);
  // The casts give both list elements the same type, which the loop needs to deduce one.
  for (OutputSink* sink : {static_cast<OutputSink*>(&report), static_cast<OutputSink*>(&messages)}) {
    sink->write("one ");
    EXPECT_TRUE(sink->status().has_value());
    sink->write("two ");
    sink->write("three");
    ASSERT_FALSE(sink->status().has_value());
    // For messages the third write succeeds, yet the status still holds the earlier error.
    EXPECT_EQ(sink->status().error().code, EAGAIN) << "the first failure is the one kept";
  }
  EXPECT_EQ(report.text, "one ");
  // "three" never reached put(), so the count stays at the failed second attempt.
  EXPECT_EQ(report.attempts, 2);
  EXPECT_EQ(messages.text, "one three");
  EXPECT_EQ(report_write_error(OutputError{ENOSPC}), "io error when listing tests: No space left on device");
}

TEST(OutputSink, GatheredWritesGoOutAsOneAndFailAsOne) {
  HiccupSink report(AfterFailure::stop);
  // From here until send(), writes are only collected; send() then passes them to put() in one
  // call.
  report.gather();
  report.write("one ");
  report.write("two");
  EXPECT_EQ(report.attempts, 0) << "nothing is written while gathering";
  report.send();
  EXPECT_EQ(report.attempts, 1);
  EXPECT_EQ(report.text, "one two");
  report.send();
  EXPECT_EQ(report.attempts, 1) << "nothing gathered, nothing sent";
  report.gather();
  report.write(" three");
  // This is the second put(), so the whole gathered piece is lost and the sink stops.
  report.send();
  ASSERT_FALSE(report.status().has_value()) << "the second write fails";
  report.gather();
  report.write(" four");
  report.send();
  // After the stop, gather(), write() and send() can still be called but no longer lead to a
  // put().
  EXPECT_EQ(report.attempts, 2) << "a stopped report gathers nothing";
  EXPECT_EQ(report.text, "one two");
}

}  // namespace
}  // namespace quorl_test::detail
