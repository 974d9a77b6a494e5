// Forking a runner process and what it does: the run of its checks, with the handlers of
// abnormal ends and the capture installed in it alone.
#include "quorl_test/isolate/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "quorl_test/io/output_sink.hpp"
#include "quorl_test/run/abnormal_end.hpp"
#include "quorl_test/run/capture.hpp"
#include "quorl_test/run/context.hpp"
#include "quorl_test/run/failure.hpp"

namespace quorl_test::detail {
namespace {

constexpr int runner_failure_status = 101;
constexpr int runner_pipe_floor = 200;

// The program's disposition of SIGCHLD when RunnersWaitedFor had to change it.
std::optional<struct sigaction> child_signal_of_the_program;

// Sends the crash of a thread that a reported check spawned, or of the check's own thread on
// its way out, as that check's crash, with the texts of its late failure, for the harness
// process to report as a late failure. False when the thread works for no check.
bool tell_crash_after_report(EventWriter& writer, const AbnormalEnd& abnormal,
                             std::span<const CheckDescriptor* const> checks) {
  const CheckDescriptor* thread_of =
      abnormal.context != nullptr ? &abnormal.context->check() : abnormal.own_check;
  if (thread_of == nullptr) return false;
  const auto owner = std::ranges::find(checks, thread_of->name, &CheckDescriptor::name);
  if (owner == checks.end()) return false;
  const bool crash = abnormal.kind == AbnormalKind::crash;
  const LateThread thread = abnormal.context == nullptr ? LateThread::own : LateThread::spawned;
  CheckEnd end;
  end.check = *owner;
  end.outcome = Outcome::crashed;
  const std::string message = abnormal_end_message(abnormal);
  end.failure_message = late_failure_message(thread_of->name, thread, message);
  end.captured =
      abnormal_failure_text(
          thread_of->name, abnormal.thread_number, crash ? "crashed" : "ended the process", message,
          crash ? std::optional<std::span<void* const>>(abnormal.frames) : std::nullopt, *owner) +
      late_failure_note(thread_of->name, thread);
  writer.check_finished(end);
  return true;
}

[[noreturn]] void run_share(const RunnerShare& share, const PositionOf& positions, int events,
                            int acknowledgements, const Platform& platform) {
  // The harness process's interrupt handlers are not this process's.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (share.hint_shown) mark_backtrace_hint_shown();
  EventWriter writer(events, positions, share.announce_starts || !share.settings.capture,
                     !share.settings.capture, share.pipe_closed, acknowledgements);
  set_backtrace_mode(share.backtrace);
  claim_main_thread_number();
  ignore_repeated_interrupts();
  const AbnormalEndWatch watch(share.backtrace != BacktraceMode::off);
  std::unique_ptr<CaptureInstallation> installation;
  if (share.settings.capture) installation = std::make_unique<CaptureInstallation>();
  const StringSink unused;  // the writer reports no write errors: a failed one ends the runner
  // Never destroyed: the runner ends with _exit(), which takes checks left running with it.
  StillRunning still_running;
  RunSettings settings = share.settings;
  settings.process_ends_after_run = true;
  settings.stop_at_time_limit = true;
  settings.late_failures = &writer;  // it outlives every thread: the runner ends with _exit()
  const std::expected<RunEnd, std::string> totals =
      run_checks(share.checks, settings, writer, unused, platform, &still_running);
  if (!totals) {
    writer.error(totals.error());
    _exit(runner_failure_status);
  }
  const std::optional<AbnormalEnd> abnormal = abnormal_end();
  RunnerEnd end;
  if (abnormal && abnormal->kind != AbnormalKind::interrupt && !writer.sent_crash()) {
    // The thread that crashed or exited works for no running check: one a finished check
    // spawned, which fails that check after all, or one that a running check started
    // without spawn(), or one that works for none. For the last two the harness process
    // runs the checks that were running again, each alone, to find the check it belongs to.
    if (!tell_crash_after_report(writer, *abnormal, share.checks))
      end.unowned_end = abnormal_end_message(*abnormal);
  }
  end.cut_short = totals->cut_short || abnormal.has_value();
  if (abnormal && abnormal->kind == AbnormalKind::interrupt) end.interrupt_signal = abnormal->signal;
  writer.runner_ended(end, !abnormal.has_value());
  // After a crash or an exit the runner ends the way it began; checks left running past
  // their time limit, and spawned threads, end with it.
  if (abnormal) end_after_report(*abnormal, runner_failure_status);
  _exit(0);
}

// The runner's end of a descriptor pair far from the low numbers that checks open and
// close: a check that closes a descriptor twice, or one it never opened, is then unlikely
// to hit it.
int moved_high(int fd) {
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, runner_pipe_floor);
  if (high < 0) return fd;
  close(fd);
  return high;
}

void close_all(std::span<const int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace

RunnerNotes::RunnerNotes() noexcept {
  static_assert(std::atomic<bool>::is_always_lock_free, "shared between processes");
  void* memory =
      mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory != MAP_FAILED) pipe_closed_ = new (memory) std::atomic<bool>(false);
}

RunnerNotes::~RunnerNotes() {
  if (pipe_closed_ != nullptr) munmap(pipe_closed_, sizeof(std::atomic<bool>));
}

RunnersWaitedFor::RunnersWaitedFor() noexcept {
  struct sigaction program{};
  if (sigaction(SIGCHLD, nullptr, &program) != 0) return;
  // Ignored, or a handler of the program's own, which may reap every child it hears of.
  const bool default_action = (program.sa_flags & SA_SIGINFO) == 0 && program.sa_handler == SIG_DFL;
  if (default_action && (program.sa_flags & SA_NOCLDWAIT) == 0) return;
  struct sigaction waited{};
  waited.sa_handler = SIG_DFL;
  sigemptyset(&waited.sa_mask);
  if (sigaction(SIGCHLD, &waited, nullptr) == 0) child_signal_of_the_program = program;
}

RunnersWaitedFor::~RunnersWaitedFor() {
  if (!child_signal_of_the_program) return;
  const struct sigaction program = *child_signal_of_the_program;
  sigaction(SIGCHLD, &program, nullptr);
  child_signal_of_the_program.reset();
  // A child of the program's own that ended meanwhile was neither reaped nor signalled. Under
  // SIG_IGN or SA_NOCLDWAIT the kernel would have reaped it; a handler hears of it now, as
  // from the kernel: sent to the process, with the child's pid and status (a SIGCHLD handler
  // copes with signals that merge into one).
  const bool handled = (program.sa_flags & SA_SIGINFO) != 0 ||
                       (program.sa_handler != SIG_IGN && program.sa_handler != SIG_DFL);
  const bool reaped_by_the_kernel =
      (!handled && program.sa_handler == SIG_IGN) || (program.sa_flags & SA_NOCLDWAIT) != 0;
  siginfo_t ended{};
  bool any_ended = false;
  for (;;) {
    siginfo_t child{};
    const int options = WEXITED | WNOHANG | (reaped_by_the_kernel ? 0 : WNOWAIT);
    if (waitid(P_ALL, 0, &child, options) != 0 || child.si_pid == 0) break;
    ended = child;
    any_ended = true;
    if (!reaped_by_the_kernel) break;  // left for the handler to reap
  }
  if (!handled || !any_ended) return;
  // Only a process's first thread may send itself what looks like the kernel's signal.
  if (syscall(SYS_rt_sigqueueinfo, getpid(), SIGCHLD, &ended) != 0) kill(getpid(), SIGCHLD);
}

std::expected<Runner, std::string> start_runner(const RunnerShare& share, const PositionOf& positions,
                                                const Platform& platform) {
  int ends[2];  // NOLINT(*-avoid-c-arrays): pipe2 takes an array
  // Close-on-exec: a program a check runs does not keep the pipe open after the runner ends.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return std::unexpected(std::string("cannot make a pipe for a runner process of --isolate: ") +
                           std::strerror(errno));
  }
  ends[1] = moved_high(ends[1]);
  // With capture off the checks write to the output the report goes to: each start waits
  // for the harness process to have written its line. A socket, not a pipe, so that the
  // harness process's answer to a runner that has gone fails as EPIPE without a SIGPIPE.
  int answers[2] = {-1, -1};  // NOLINT(*-avoid-c-arrays): socketpair takes an array
  if (!share.settings.capture && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0) {
    const int error = errno;
    close_all(ends);
    return std::unexpected(std::string("cannot make a socket pair for a runner process of --isolate: ") +
                           std::strerror(error));
  }
  if (answers[1] >= 0) answers[1] = moved_high(answers[1]);
  const pid_t harness = getpid();
  const pid_t pid = platform.fork_process();
  if (pid < 0) {
    const int error = errno;
    close_all(ends);
    close_all(answers);
    return std::unexpected(std::string("cannot start a runner process for --isolate: ") +
                           std::strerror(error));
  }
  if (pid == 0) {
    // A runner does not outlive the harness process (killed by a test runner's timeout,
    // say): it would go on running checks that nobody reports, holding the output open.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != harness) _exit(runner_failure_status);
    if (child_signal_of_the_program) sigaction(SIGCHLD, &*child_signal_of_the_program, nullptr);
    close(ends[0]);
    if (answers[0] >= 0) close(answers[0]);
    run_share(share, positions, ends[1], answers[1], platform);
  }
  close(ends[1]);
  if (answers[1] >= 0) close(answers[1]);
  return Runner{pid, ends[0], answers[0]};
}

void finish_ending_runner(EndingRunner& runner) noexcept {
  if (runner.pid == 0) return;
  constexpr auto patience = std::chrono::milliseconds(100);
  const auto give_up = std::chrono::steady_clock::now() + patience;
  bool flushed = runner.flushed || runner.events < 0;
  while (!flushed) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watched{runner.events, POLLIN, 0};
    const int ready = poll(&watched, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) break;
    flushed = ready > 0;  // the byte, or the end of the pipe: the runner has gone
  }
  if (!flushed) kill(runner.pid, SIGKILL);
  if (runner.events >= 0) close(runner.events);
  while (waitpid(runner.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  runner = EndingRunner{};
}

void acknowledge_start(const Runner& runner) noexcept {
  if (runner.acknowledgements < 0) return;
  const char byte = 0;
  while (send(runner.acknowledgements, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

}  // namespace quorl_test::detail
