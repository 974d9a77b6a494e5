// A reporter that hands each event to two others, in order: the report on standard output
// first, then the JUnit document for XML_OUTPUT_FILE.
#include <span>

#include "quorl_test/report/reporters.hpp"

namespace quorl_test::detail {
namespace {

class TeeReporter final : public Reporter {
 public:
  TeeReporter(Reporter& first, Reporter& second) : first_(first), second_(second) {}

  void run_started(const RunStart& start) override {
    first_.run_started(start);
    second_.run_started(start);
  }
  void check_started(const CheckDescriptor& check) override {
    first_.check_started(check);
    second_.check_started(check);
  }
  void check_long_running(const CheckDescriptor& check) override {
    first_.check_long_running(check);
    second_.check_long_running(check);
  }
  void check_finished(const CheckEnd& end) override {
    first_.check_finished(end);
    second_.check_finished(end);
  }
  void run_finished(const RunEnd& end) override {
    first_.run_finished(end);
    second_.run_finished(end);
  }
  void listing(std::span<const CheckDescriptor* const> checks) override {
    first_.listing(checks);
    second_.listing(checks);
  }

 private:
  Reporter& first_;
  Reporter& second_;
};

}  // namespace

std::unique_ptr<Reporter> make_tee_reporter(Reporter& first, Reporter& second) {
  return std::make_unique<TeeReporter>(first, second);
}

}  // namespace quorl_test::detail
