// A reporter that hands each event to two others, in order: the report on standard output
// first, then the JUnit document for XML_OUTPUT_FILE.
#include <span>
#include <type_traits>

#include "quorl_test/report/reporters.hpp"

namespace quorl_test::detail {
namespace {

// Forwards run, check and listing events to two reporters through one helper, `both`. The first
// reporter's handler returns before the second's starts, so their writes for an event never
// interleave. It keeps no state of its own beyond the two references.
class TeeReporter final : public Reporter {
 public:
  TeeReporter(Reporter& first, Reporter& second) : first_(first), second_(second) {}

  void run_started(const RunStart& start) override { both(&Reporter::run_started, start); }
  void check_started(const CheckDescriptor& check) override { both(&Reporter::check_started, check); }
  void check_long_running(const CheckDescriptor& check) override {
    both(&Reporter::check_long_running, check);
  }
  void check_finished(const CheckEnd& end) override { both(&Reporter::check_finished, end); }
  void check_late(const LateEnd& late) override { both(&Reporter::check_late, late); }
  void run_finished(const RunEnd& end) override { both(&Reporter::run_finished, end); }
  void listing(std::span<const CheckDescriptor* const> checks) override { both(&Reporter::listing, checks); }

 private:
  // `Argument` is deduced from the member pointer alone; type_identity_t keeps the second
  // parameter out of deduction, where a plain `start` would give RunStart and clash with const
  // RunStart&. The call through the pointer is still virtual.
  template <class Argument>
  void both(void (Reporter::*event)(Argument), std::type_identity_t<Argument> argument) {
    (first_.*event)(argument);
    (second_.*event)(argument);
  }

  // Borrowed, not owned: both reporters must be alive whenever an event is forwarded.
  Reporter& first_;
  Reporter& second_;
};

}  // namespace

std::unique_ptr<Reporter> make_tee_reporter(Reporter& first, Reporter& second) {
  return std::make_unique<TeeReporter>(first, second);
}

}  // namespace quorl_test::detail
