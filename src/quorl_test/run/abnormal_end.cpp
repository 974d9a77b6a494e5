// The handlers of abnormal ends and the preallocated record they fill. Everything a
// handler does is async-signal-safe: atomics, sem_post, write(2), nanosleep, sigaction,
// raise, and backtrace() once it has been called outside a handler (which loads what it
// needs). The report itself is the harness's thread's work, outside signal context.
#include "quorl_test/run/abnormal_end.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "quorl_test/run/context.hpp"
#include "quorl_test/run/repeated_interrupt.hpp"

namespace quorl_test::detail {
namespace {

constexpr std::array fatal_signals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::array interrupt_signals{SIGINT, SIGTERM};

// How long the report of an abnormal end may go without progress before the parked thread
// gives up on it, and how long the harness's thread then waits for that thread to end the
// process by its signal.
constexpr int watchdog_milliseconds = 5000;
constexpr int death_wait_milliseconds = 2000;
constexpr int poll_milliseconds = 5;

// The semaphore that wakes the harness's thread: posted once per result and once per
// abnormal end. Made before main() runs, so that a handler never initialises anything.
struct WakeSemaphore {
  sem_t semaphore{};
  WakeSemaphore() noexcept { sem_init(&semaphore, 0, 0); }
  ~WakeSemaphore() { sem_destroy(&semaphore); }
  WakeSemaphore(const WakeSemaphore&) = delete;
  WakeSemaphore& operator=(const WakeSemaphore&) = delete;
};
WakeSemaphore wake;

struct Record {
  std::atomic<bool> watching{false};  // a run is on; the handlers act
  pthread_t harness{};                // the thread that runs the harness
  bool stack_frames = false;
  std::atomic<bool> claimed{false};   // the first abnormal end takes the record
  std::atomic<bool> recorded{false};  // and publishes it here when it is complete
  AbnormalKind kind = AbnormalKind::crash;
  int signal = 0;
  int status = 0;
  const CheckContext* context = nullptr;
  const CheckDescriptor* own_check = nullptr;
  std::uint64_t thread_number = 0;
  pthread_t thread{};
  std::array<void*, 64> frames{};
  int frame_count = 0;
  std::atomic<bool> report_done{false};
  std::atomic<std::uint64_t> progress{0};
  std::atomic<bool> ignore_repeated_interrupts{false};
  std::atomic<int> first_interrupt{0};  // its signal, set before the record is claimed
  std::atomic<std::int64_t> first_interrupt_at{0};
  std::atomic<pid_t> watcher{0};  // the process that installed the handlers
};
Record record;

std::array<struct sigaction, fatal_signals.size() + interrupt_signals.size()> previous_actions{};
alignas(16) std::byte harness_signal_stack[64 * 1024];

void sleep_milliseconds(int milliseconds) noexcept {
  timespec delay{0, static_cast<long>(milliseconds) * 1000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

// A fixed buffer that texts and numbers are appended to without allocating.
class SafeText {
 public:
  void append(std::string_view text) noexcept {
    for (const char c : text) {
      if (size_ < bytes_.size()) bytes_[size_++] = c;
    }
  }
  void append_number(std::uint64_t value) noexcept {
    std::array<char, 20> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) append(std::string_view(&digits[--count], 1));
  }
  void write_to(int fd) const noexcept {
    const char* next = bytes_.data();
    std::size_t left = size_;
    while (left > 0) {
      const ssize_t written = ::write(fd, next, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return;
      }
      next += written;
      left -= static_cast<std::size_t>(written);
    }
  }

 private:
  std::array<char, 1024> bytes_{};
  std::size_t size_ = 0;
};

// The last resort when the report cannot be completed: one line on standard error that
// names the thread, its check and what happened.
void write_emergency_message() noexcept {
  SafeText text;
  text.append("\nerror: the report could not be completed: thread '");
  if (record.context != nullptr) {
    text.append(record.context->name());
  } else {
    text.append(record.own_check != nullptr ? record.own_check->name : std::string_view("<unnamed>"));
  }
  text.append("' (");
  text.append_number(record.thread_number);
  text.append(") ");
  switch (record.kind) {
    case AbnormalKind::crash:
      text.append("crashed with signal ");
      break;
    case AbnormalKind::interrupt:
      text.append("was interrupted by signal ");
      break;
    case AbnormalKind::exit:
      text.append("ended the process with exit status ");
      text.append_number(static_cast<std::uint64_t>(static_cast<unsigned>(record.status)));
      text.append("\n");
      text.write_to(STDERR_FILENO);
      return;
    case AbnormalKind::quick_exit:
      text.append("ended the process with quick_exit()\n");
      text.write_to(STDERR_FILENO);
      return;
  }
  text.append_number(static_cast<std::uint64_t>(record.signal));
  text.append(" (");
  text.append(signal_name(record.signal));
  text.append(")\n");
  text.write_to(STDERR_FILENO);
}

// Ends the process by `signal` with its default action, from the calling thread.
[[noreturn]] void die_by_signal(int signal) noexcept {
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  raise(signal);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // inside its own handler the signal is blocked
  _exit(128 + signal);                           // a signal whose default is to be ignored
}

[[noreturn]] void park_forever() noexcept {
  for (;;) pause();
}

// Waits while the harness's thread reports, for as long as the report makes progress.
// False when it stopped making progress: the message has been written then.
bool wait_for_report() noexcept {
  std::uint64_t seen = record.progress.load();
  int idle = 0;
  while (!record.report_done.load()) {
    sleep_milliseconds(poll_milliseconds);
    const std::uint64_t now = record.progress.load();
    idle = now != seen ? 0 : idle + poll_milliseconds;
    seen = now;
    if (idle >= watchdog_milliseconds) {
      write_emergency_message();
      return false;
    }
  }
  return true;
}

bool on_harness_thread() noexcept { return pthread_equal(pthread_self(), record.harness) != 0; }

// Where the interrupted thread was when the signal came, if this platform tells.
void* interrupted_at(const void* context) noexcept {
  const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr): the register holds an address
      machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(machine->uc_mcontext.pc);
#else
  (void)machine;
  return nullptr;
#endif
}

// The calling thread's stack from `from` outwards: the handler's own frames and the
// signal trampoline are left out when `from` is among the frames.
void record_frames(void* from) noexcept {
  const int count = ::backtrace(record.frames.data(), static_cast<int>(record.frames.size()));
  int first = 0;
  while (first < count && record.frames[static_cast<std::size_t>(first)] != from) ++first;
  if (first == count) first = 0;
  for (int i = first; i < count; ++i) {
    record.frames[static_cast<std::size_t>(i - first)] = record.frames[static_cast<std::size_t>(i)];
  }
  record.frame_count = count - first;
}

// Whether the handlers act: a run is on, in this process. A child that a check forked
// inherits the handlers, but its crash or exit is its own, with the usual end.
bool watching() noexcept { return record.watching.load() && getpid() == record.watcher.load(); }

// Fills the record for the calling thread; the caller has claimed it.
void take_record(AbnormalKind kind, int signal, int status) noexcept {
  record.kind = kind;
  record.signal = signal;
  record.status = status;
  record.context = current_context().get();
  // A check's own thread outlives its binding to the check: what it does on its way out
  // is still that check's. Only the descriptor is read, never the context, which may be gone.
  record.own_check = record.context == nullptr ? current_own_check() : nullptr;
  record.thread_number = current_thread_number();
  record.thread = pthread_self();
  record.recorded.store(true, std::memory_order_release);
}

void on_fatal_signal(int signal, siginfo_t*, void* machine_context) {
  if (!watching()) die_by_signal(signal);
  if (record.claimed.exchange(true)) {
    // A second abnormal end. On the harness's thread it hit the report of the first, and
    // on the thread that crashed first the handling itself: neither can go on.
    if (on_harness_thread() ||
        (record.recorded.load(std::memory_order_acquire) && pthread_equal(record.thread, pthread_self()))) {
      write_emergency_message();
      die_by_signal(signal);
    }
    park_forever();  // the report of the first end is on its way
  }
  if (record.stack_frames) record_frames(interrupted_at(machine_context));
  take_record(AbnormalKind::crash, signal, 0);
  if (on_harness_thread()) {
    // Nobody else can write the report.
    write_emergency_message();
    die_by_signal(signal);
  }
  wake_harness();
  wait_for_report();
  die_by_signal(signal);
}

void on_interrupt(int signal, siginfo_t*, void*) {
  if (!watching()) die_by_signal(signal);
  const std::int64_t now = interrupt_clock();
  int first = 0;
  if (record.first_interrupt.compare_exchange_strong(first, signal)) {
    first = signal;
    record.first_interrupt_at.store(now);
  } else if (is_the_first_interrupt_again(signal, first, record.first_interrupt_at.load(), now)) {
    return;
  }
  if (record.claimed.exchange(true)) {
    // A second interrupt, or one while another end is reported, ends the process at once,
    // unless that is left to the harness process of an isolated run.
    if (record.ignore_repeated_interrupts.load()) return;
    die_by_signal(signal);
  }
  const int saved_errno = errno;
  record.kind = AbnormalKind::interrupt;
  record.signal = signal;
  record.recorded.store(true, std::memory_order_release);
  wake_harness();
  errno = saved_errno;
}

// exit() or quick_exit() on a thread other than the harness's, or on the harness's
// thread while it runs a check.
void on_exit_call(AbnormalKind kind, int status) {
  if (!watching()) return;
  if (on_harness_thread() && !current_context()) return;  // the harness's own exit
  if (record.claimed.exchange(true)) {
    if (on_harness_thread()) _exit(101);
    park_forever();
  }
  take_record(kind, 0, status);
  if (on_harness_thread()) {
    write_emergency_message();
    _exit(101);
  }
  wake_harness();
  if (wait_for_report()) park_forever();  // the harness's thread ends the process
  _exit(101);
}

void on_process_exit(int status, void*) { on_exit_call(AbnormalKind::exit, status); }
void on_quick_exit() { on_exit_call(AbnormalKind::quick_exit, 0); }

void install(int signal, void (*handler)(int, siginfo_t*, void*), struct sigaction& previous) {
  struct sigaction action{};
  action.sa_sigaction = handler;
  // Restarted: a write of the report that an interrupt catches waiting on a full pipe goes
  // on, rather than failing as an I/O error; the harness's waits on its semaphore end
  // whatever the flag says.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, &previous);
}

stack_t previous_harness_stack{};

}  // namespace

AbnormalEndWatch::AbnormalEndWatch(bool stack_frames) {
  // exit handlers cannot be taken back: they are registered once and act only during a run.
  static const bool registered = [] {
    on_exit(&on_process_exit, nullptr);
    at_quick_exit(&on_quick_exit);
    return true;
  }();
  (void)registered;
  record.harness = pthread_self();
  record.stack_frames = stack_frames;
  record.claimed.store(false);
  record.first_interrupt.store(0);
  record.first_interrupt_at.store(0);
  record.recorded.store(false);
  record.report_done.store(false);
  if (stack_frames) {
    std::array<void*, 4> warm_up{};  // loads what backtrace() needs, outside any handler
    (void)::backtrace(warm_up.data(), static_cast<int>(warm_up.size()));
  }
  stack_t stack{};
  stack.ss_sp = harness_signal_stack;
  stack.ss_size = sizeof harness_signal_stack;
  sigaltstack(&stack, &previous_harness_stack);
  std::size_t next = 0;
  for (const int signal : fatal_signals) install(signal, &on_fatal_signal, previous_actions[next++]);
  for (const int signal : interrupt_signals) install(signal, &on_interrupt, previous_actions[next++]);
  record.watcher.store(getpid());
  record.watching.store(true);
}

AbnormalEndWatch::~AbnormalEndWatch() {
  record.watching.store(false);
  std::size_t next = 0;
  for (const int signal : fatal_signals) sigaction(signal, &previous_actions[next++], nullptr);
  for (const int signal : interrupt_signals) sigaction(signal, &previous_actions[next++], nullptr);
  sigaltstack(&previous_harness_stack, nullptr);
}

void ignore_repeated_interrupts() noexcept { record.ignore_repeated_interrupts.store(true); }

AlternateSignalStack::AlternateSignalStack() noexcept {
  stack_t stack{};
  stack.ss_sp = buffer_;
  stack.ss_size = sizeof buffer_;
  installed_ = sigaltstack(&stack, &previous_) == 0;
}

AlternateSignalStack::~AlternateSignalStack() {
  if (installed_) sigaltstack(&previous_, nullptr);
}

bool wait_for_wake(std::optional<std::chrono::steady_clock::time_point> deadline) noexcept {
  if (!deadline) {
    while (sem_wait(&wake.semaphore) != 0) {
      if (errno != EINTR) return true;
    }
    return true;
  }
  // sem_timedwait takes the system clock: the steady deadline is carried over to it. (A
  // wait that the clock cuts short only makes the caller look at the steady clock again.)
  // Unlike sem_clockwait, it lets ThreadSanitizer deliver signals while it blocks.
  const auto left =
      std::max(*deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
  const auto since_epoch = (std::chrono::system_clock::now() + left).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const timespec until{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(since_epoch - seconds).count())};
  while (sem_timedwait(&wake.semaphore, &until) != 0) {
    if (errno == ETIMEDOUT) return false;
    if (errno != EINTR) return true;
  }
  return true;
}

void wake_harness() noexcept { sem_post(&wake.semaphore); }

std::optional<AbnormalEnd> abnormal_end() noexcept {
  if (!record.recorded.load(std::memory_order_acquire)) return std::nullopt;
  AbnormalEnd end;
  end.kind = record.kind;
  end.signal = record.signal;
  end.status = record.status;
  end.context = record.context;
  end.own_check = record.own_check;
  end.thread_number = record.thread_number;
  if (record.kind != AbnormalKind::interrupt) end.thread = record.thread;
  end.frames = std::span<void* const>(record.frames.data(), static_cast<std::size_t>(record.frame_count));
  return end;
}

bool abnormal_end_recorded() noexcept { return record.recorded.load(std::memory_order_acquire); }

bool thread_parked() noexcept { return abnormal_end_recorded() && record.kind != AbnormalKind::interrupt; }

void report_progress() noexcept { record.progress.fetch_add(1); }

void end_after_report(const AbnormalEnd& end, int failure_status) {
  record.report_done.store(true);
  switch (end.kind) {
    case AbnormalKind::crash:
      // The crashed thread ends the process by its signal, so that a core file shows it.
      for (int waited = 0; waited < death_wait_milliseconds; waited += poll_milliseconds) {
        sleep_milliseconds(poll_milliseconds);
      }
      die_by_signal(end.signal);
    case AbnormalKind::interrupt:
      die_by_signal(end.signal);
    case AbnormalKind::exit:
    case AbnormalKind::quick_exit:
      break;
  }
  _exit(failure_status);
}

std::string_view signal_name(int signal) noexcept {
  // Every signal that can end a process on this system, by the name the C library gives
  // it; the real-time signals have none of their own.
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGKILL:
      return "SIGKILL";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGALRM:
      return "SIGALRM";
    case SIGTERM:
      return "SIGTERM";
#ifdef SIGSTKFLT
    case SIGSTKFLT:
      return "SIGSTKFLT";
#endif
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGIO:
      return "SIGIO";
#ifdef SIGPWR
    case SIGPWR:
      return "SIGPWR";
#endif
    case SIGSYS:
      return "SIGSYS";
    default:
      return "signal";
  }
}

std::string signal_text(int signal) {
  return "signal " + std::to_string(signal) + " (" + std::string(signal_name(signal)) + ")";
}

std::string abnormal_end_message(const AbnormalEnd& end) {
  switch (end.kind) {
    case AbnormalKind::crash:
      return "the check crashed with " + signal_text(end.signal);
    case AbnormalKind::exit:
      return "the check ended the process with exit status " + std::to_string(end.status);
    case AbnormalKind::quick_exit:
      return "the check ended the process with quick_exit()";
    case AbnormalKind::interrupt:
      break;
  }
  return "the run was interrupted by " + signal_text(end.signal);
}

}  // namespace quorl_test::detail
