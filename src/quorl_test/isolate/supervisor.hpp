// --isolate, the harness process's side: runs the checks in runner processes
// (isolate/runner.hpp), hands their events to the reporter, and when a runner ends before
// its checks did, reports the check responsible as failed and starts a new runner for the
// checks that had not finished. The harness process starts no thread and writes the whole
// report; a check that ended a runner never runs again.
#pragma once

#include <sys/types.h>

#include <expected>
#include <span>
#include <string>

#include <quorl_test/harness.hpp>

#include "quorl_test/io/output_sink.hpp"
#include "quorl_test/isolate/interrupt_watch.hpp"
#include "quorl_test/isolate/runner.hpp"
#include "quorl_test/report/reporter.hpp"
#include "quorl_test/run/failure.hpp"
#include "quorl_test/run/scheduler.hpp"

namespace quorl_test::detail {

// Like run_checks(), the checks in runner processes. `messages` takes the failure texts
// that the harness process writes itself when capture is off. `interrupts` records SIGINT
// and SIGTERM and passes them on to the runners: the caller keeps it installed until the
// report is complete, then ends the process by the signal it recorded.
[[nodiscard]] std::expected<RunEnd, std::string> run_isolated(
    std::span<const CheckDescriptor* const> checks, const RunSettings& settings, BacktraceMode backtrace,
    Reporter& reporter, OutputSink& report_out, OutputSink& messages, const Platform& platform,
    InterruptWatch& interrupts, EndingRunner& runner_to_reap);

}  // namespace quorl_test::detail
