// --isolate in the harness's own process: a run of ordinary checks reports the same bytes
// as without it, the setting that turns it on, and the errors when no runner can start or
// runners keep ending before any check starts. Crashes, _exit() and the time limit are
// the end-to-end tests' (tests/e2e/isolate_checks.py).
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness_test_support.hpp"

namespace quorl_test {
namespace {

using testing::make_check;
using testing::run_harness;

void prints_and_passes() { std::cout << "out of a passing check\n"; }
void prints_and_fails() {
  std::cout << "out of a failing check\n";
  throw std::runtime_error("it fails");
}
void skips() { skip("not today"); }

const std::array table{make_check("iso::a_passes", &prints_and_passes),
                       make_check("iso::b_fails", &prints_and_fails), make_check("iso::c_skips", &skips),
                       make_check("iso::d_passes", &prints_and_passes)};

// A thread that crashes its runner after its check has been reported, beside a check that
// is still running then.
void spawns_a_thread_that_crashes_later() {
  spawn([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::raise(SIGSEGV);
  }).detach();
}
void sleeps_a_while() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

// Replaces the digits (with '.', ':', 'T' and '-') after each `prefix` by "<n>".
std::string without_numbers_after(std::string report, std::string_view prefix) {
  for (std::size_t at = report.find(prefix); at != std::string::npos; at = report.find(prefix, at + 1)) {
    const std::size_t from = at + prefix.size();
    std::size_t to = from;
    while (to < report.size() &&
           (std::isdigit(static_cast<unsigned char>(report[to])) != 0 || report[to] == '.' ||
            report[to] == ':' || report[to] == 'T' || report[to] == '-'))
      ++to;
    if (to > from) report.replace(from, to - from, "<n>");
  }
  return report;
}

// The report without what changes from run to run in this process: times, and thread
// numbers, which go on counting from run to run.
std::string without_times(std::string report) {
  for (const std::string_view prefix :
       {"finished in ", "\"duration\":", "time=\"", "timestamp=\"", "' (", "&apos; ("})
    report = without_numbers_after(std::move(report), prefix);
  return report;
}

TEST(Isolate, ReportOfARunWithoutCrashesIsTheSameAsWithoutIt) {
  for (const char* format : {"pretty", "terse", "json", "junit"}) {
    const auto plain = run_harness(table, {"--test-threads", "1", "--show-output", "--format", format});
    const auto isolated =
        run_harness(table, {"--test-threads", "1", "--show-output", "--format", format, "--isolate"});
    EXPECT_EQ(isolated.status, 101) << format;
    EXPECT_EQ(isolated.status, plain.status) << format;
    EXPECT_EQ(without_times(isolated.out), without_times(plain.out)) << format;
    EXPECT_EQ(isolated.err, plain.err) << format;
  }
}

TEST(Isolate, SettingTurnsItOnAndRefusesOtherValues) {
  detail::Environment on;
  on.isolate = "1";
  const auto plain = run_harness(table, {"--test-threads", "1"});
  const auto isolated = run_harness(table, {"--test-threads", "1"}, on);
  EXPECT_EQ(without_times(isolated.out), without_times(plain.out));
  detail::Environment bad;
  bad.isolate = "yes";
  const auto refused = run_harness(table, {}, bad);
  EXPECT_EQ(refused.status, 101);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "error: the environment setting QUORL_TEST_ISOLATE is \"yes\", but it should be 0 or 1\n");
  // --isolate wins over a bad setting, as --fail-fast does.
  EXPECT_EQ(run_harness(table, {"--isolate", "--test-threads", "1"}, bad).err, "");
}

pid_t refuse_fork() {
  errno = EAGAIN;
  return -1;
}

// A runner that ends at once, before it could start a check.
pid_t fork_dying_runner() {
  const pid_t pid = fork();
  if (pid == 0) _exit(7);
  return pid;
}

TEST(Isolate, NoRunnerProcessIsAnError) {
  const auto run = run_harness(table, {"--isolate"}, {}, detail::Platform{.fork_process = &refuse_fork});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err,
            "error: cannot start a runner process for --isolate: Resource temporarily unavailable\n");
  EXPECT_EQ(run.out, "\nrunning 4 tests\n");
}

TEST(Isolate, RunnersThatEndBeforeAnyCheckStartsStopTheRun) {
  for (const char* workers : {"1", "3"}) {
    const auto run = run_harness(table, {"--isolate", "--test-threads", workers}, {},
                                 detail::Platform{.fork_process = &fork_dying_runner});
    EXPECT_EQ(run.status, 101) << workers;
    EXPECT_EQ(
        run.err,
        "error: the runner processes of --isolate ended 3 times in a row before a check started; the last "
        "one ended with exit status 7\n")
        << workers;
    EXPECT_EQ(run.out, "\nrunning 4 tests\n") << workers;
  }
}

TEST(Isolate, ACrashOfASpawnedThreadAfterItsCheckWasReportedFailsTheRun) {
  const std::array crashing{make_check("late::a_spawns", &spawns_a_thread_that_crashes_later),
                            make_check("late::b_sleeps", &sleeps_a_while)};
  const auto run = run_harness(crashing, {"--isolate", "--test-threads", "1"});
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_NE(run.out.find("the check crashed with signal 11 (SIGSEGV)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("note: the check late::a_spawns had already been reported when a thread it started "
                         "failed; it counts as failed"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << run.out;
}

void crash_in_a_while() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::raise(SIGSEGV);
}
// A crash on a thread that a check started without spawn(): with two checks running, the
// runner cannot tell whose thread it was; each runs again alone, and the one whose thread
// crashes again is reported, with the report complete.
void crashes_on_its_own_thread() { std::thread(&crash_in_a_while).join(); }
// The same from a thread that a finished check left behind, while two others run: no
// check is found, and the run fails with an error once every check has run.
void leaves_a_thread_that_crashes() { std::thread(&crash_in_a_while).detach(); }

TEST(Isolate, ACrashOnAThreadOfNoCheckRunsTheChecksBesideItAgainAlone) {
  // The crash's text goes straight to the process's standard error, past the streams this
  // test reads, with the stack-trace hint: the checks that run again do not show it again.
  detail::reset_backtrace_hint_for_tests();
  const std::array own{make_check("own::a_crashes", &crashes_on_its_own_thread),
                       make_check("own::b_sleeps", &sleeps_a_while)};
  const auto run = run_harness(own, {"--isolate", "--test-threads", "2"});
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_NE(run.out.find("test own::a_crashes ... FAILED\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("test own::b_sleeps ... ok\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the check crashed with signal 11 (SIGSEGV)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << run.out;
  EXPECT_EQ(testing::count_of(run.out + run.err, "QUORL_BACKTRACE"), 0u) << run.out << run.err;

  const std::array stray{make_check("stray::a_leaves_a_thread", &leaves_a_thread_that_crashes),
                         make_check("stray::b_sleeps", &sleeps_a_while),
                         make_check("stray::c_sleeps", &sleeps_a_while)};
  const auto unowned = run_harness(stray, {"--isolate", "--test-threads", "3"});
  EXPECT_EQ(unowned.status, 101) << unowned.out << unowned.err;
  for (const std::string_view name : {"stray::a_leaves_a_thread", "stray::b_sleeps", "stray::c_sleeps"}) {
    EXPECT_NE(unowned.out.find("test " + std::string(name) + " ... ok\n"), std::string::npos) << unowned.out;
  }
  EXPECT_NE(unowned.err.find("error: a thread that works for no check ended the runner process of --isolate: "
                             "the check crashed with signal 11 (SIGSEGV)"),
            std::string::npos)
      << unowned.err;
  // The report is complete all the same, and says the run failed.
  EXPECT_NE(unowned.out.find("test result: FAILED. 3 passed; 0 failed;"), std::string::npos) << unowned.out;
}

// What _exit() does, past the interceptors of a sanitizer, which may hold it up on a thread
// of a forked child.
[[noreturn]] void end_without_a_word(int status) {
  syscall(SYS_exit_group, status);
  std::abort();
}

void exit_in_a_while() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  end_without_a_word(3);
}
// A thread that a finished check left running ends the runner without a word while another
// check runs. That one runs again alone and passes: the end is no check's, and the run
// must not pass.
void leaves_a_thread_that_exits() { std::thread(&exit_in_a_while).detach(); }

TEST(Isolate, ARunnerThatEndsWithoutAWordForNoCheckFailsTheRun) {
  const std::array checks{make_check("quiet::a_leaves_a_thread", &leaves_a_thread_that_exits),
                          make_check("quiet::b_sleeps", &sleeps_a_while)};
  const auto run = run_harness(checks, {"--isolate", "--test-threads", "2"});
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  for (const std::string_view name : {"quiet::a_leaves_a_thread", "quiet::b_sleeps"}) {
    EXPECT_EQ(testing::count_of(run.out, "test " + std::string(name) + " ... ok\n"), 1u) << run.out;
  }
  EXPECT_NE(run.err.find("error: a runner process of --isolate ended with exit status 3, and none of the "
                         "checks that may have been running in it ended its runner when it ran alone\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("test result: FAILED. 2 passed; 0 failed;"), std::string::npos) << run.out;
  // Every layout's report is whole: the json stream ends with the suite's end.
  const auto json = run_harness(checks, {"--isolate", "--test-threads", "2", "--format", "json"});
  EXPECT_EQ(json.status, 101) << json.out << json.err;
  EXPECT_NE(json.out.find("{\"event\":\"suite_finished\",\"outcome\":\"failed\",\"passed\":2,\"failed\":0,"),
            std::string::npos)
      << json.out;
}

// A `T` in memory that every runner shares with the harness process, for checks that count
// their runs: each runner starts from the harness process's memory, where no check ran. It
// is mapped on first use, which must come before the runners fork.
template <class T>
T& shared_with_the_runners() {
  static T* const shared = [] {
    void* memory = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    return new (memory) T{};
  }();
  return *shared;
}

void exits_with_3_at_once() { end_without_a_word(3); }
void exits_in_a_moment() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  end_without_a_word(3);
}

// A check that ends its runner right after a quick check has passed: the runner may still
// hold both events, so the harness process takes the quick one to have been running. That
// one runs again alone and passes, the one that ended the runner ends the next one and is
// blamed, and the first end is its own, not an error of the run.
TEST(Isolate, AnEndRightAfterAQuickCheckIsTheNextChecksAndNoErrorOfTheRun) {
  const std::array checks{make_check("soon::a_passes", &prints_and_passes),
                          make_check("soon::b_exits", &exits_with_3_at_once)};
  const auto run = run_harness(checks, {"--isolate", "--test-threads", "1"});
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_EQ(testing::count_of(run.out, "test soon::a_passes ... ok\n"), 1u) << run.out;
  EXPECT_NE(run.out.find("the check soon::b_exits ended the runner process it ran in:\n"
                         "the check ended the process with exit status 3\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

// The duration of a check blamed for ending its runner is that of its own last run, not
// counted from its first start, before the checks beside it ran alone.
TEST(Isolate, ABlamedChecksDurationIsThatOfTheRunThatEndedItsRunner) {
  const std::array checks{make_check("time::a_sleeps", &sleeps_a_while),
                          make_check("time::b_exits", &exits_in_a_moment)};
  const auto run = run_harness(checks, {"--isolate", "--test-threads", "2", "--format", "json"});
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  const std::string_view prefix = "\"name\":\"time::b_exits\",\"outcome\":\"crashed\",\"duration\":";
  const std::size_t at = run.out.find(prefix);
  ASSERT_NE(at, std::string::npos) << run.out;
  // time::a_sleeps ran alone for 400 ms first.
  EXPECT_LT(std::stod(run.out.substr(at + prefix.size())), 0.4) << run.out;
}

void raises_sighup() { std::raise(SIGHUP); }
void raises_sigusr1() { std::raise(SIGUSR1); }

// A runner ended by a signal that the harness does not handle names that signal.
TEST(Isolate, ACheckEndedByASignalOfNoHandlerIsToldByItsName) {
  const std::array checks{make_check("signal::hup", &raises_sighup),
                          make_check("signal::usr1", &raises_sigusr1)};
  const auto run = run_harness(checks, {"--isolate", "--test-threads", "1"});
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  for (const std::string_view text : {"the check signal::hup ended the runner process it ran in:\nthe check "
                                      "crashed with signal 1 (SIGHUP)\n",
                                      "the check signal::usr1 ended the runner process it ran in:\nthe check "
                                      "crashed with signal 10 (SIGUSR1)\n"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
  }
}

// Counts its runs, and ends its first runner without a word once its start has been sent.
std::atomic<int>& runs_of_the_flaky_exit() { return shared_with_the_runners<std::atomic<int>>(); }
void exits_on_its_first_run() {
  if (runs_of_the_flaky_exit().fetch_add(1) != 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  end_without_a_word(0);
}

// The check that a runner of that one check was running when it ended is the one that
// ended it: it is reported so at once, not run again (where it might pass).
TEST(Isolate, TheOnlyCheckOfARunnerThatEndsWithoutAWordIsBlamedAtOnce) {
  runs_of_the_flaky_exit().store(0);
  const std::array checks{make_check("flaky::exits_once", &exits_on_its_first_run)};
  const auto run = run_harness(checks, {"--isolate", "--test-threads", "1"});
  EXPECT_EQ(runs_of_the_flaky_exit().load(), 1);
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_NE(run.out.find("the check flaky::exits_once ended the runner process it ran in:\n"
                         "the check ended the process with exit status 0\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("test result: FAILED. 0 passed; 1 failed;"), std::string::npos) << run.out;
}

// Close every descriptor they did not open, as code written for a daemon may: one lives on,
// one returns at once, so that its runner finds its pipe closed at its next write.
void closes_every_descriptor() {
  close_range(3, ~0U, 0);
  std::this_thread::sleep_for(std::chrono::seconds(10));
}
void closes_every_descriptor_and_returns() { close_range(3, ~0U, 0); }

// A runner whose pipe a check closed can tell nothing more: it is ended instead of waited
// for, and the check that does it again alone is blamed for it, not taken to have ended
// its process with the runner's own failure status.
TEST(Isolate, ARunnerThatLostItsPipeIsEndedAndTheCheckThatClosedItFails) {
  for (void (*const closes)() : {&closes_every_descriptor, &closes_every_descriptor_and_returns}) {
    const std::array checks{make_check("pipe::a_closes", closes),
                            make_check("pipe::b_sleeps", &sleeps_a_while)};
    const auto began = std::chrono::steady_clock::now();
    const auto run = run_harness(checks, {"--isolate", "--test-threads", "2"});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10))
        << "the runner was waited for";
    EXPECT_EQ(run.status, 101) << run.out << run.err;
    EXPECT_EQ(testing::count_of(run.out, "test pipe::a_closes ... FAILED\n"), 1u) << run.out;
    EXPECT_EQ(testing::count_of(run.out, "test pipe::b_sleeps ... ok\n"), 1u) << run.out;
    EXPECT_NE(run.out.find("the check pipe::a_closes ended the runner process it ran in:\n"
                           "the check closed the pipe that its runner process reports through\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

void exits_with_3() { end_without_a_word(3); }
// A program's own SIGCHLD handler, as a program that runs children may have: it reaps
// every child it hears of.
void reaps_every_child(int) {
  const int saved_errno = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved_errno;
}
void (*program_sigchld)(int) = SIG_IGN;
void sees_the_programs_sigchld() {
  struct sigaction now{};
  sigaction(SIGCHLD, nullptr, &now);
  if (now.sa_handler != program_sigchld) fail("SIGCHLD is not as the program set it in the check");
}

// A program started with SIGCHLD ignored, or with a handler that reaps every child: the
// runners are still waited for, so the report says how one ended, and the checks see the
// program's own disposition.
TEST(Isolate, ARunnerIsWaitedForWhateverTheProgramDoesWithSIGCHLD) {
  for (void (*const disposition)(int) : {SIG_IGN, &reaps_every_child}) {
    program_sigchld = disposition;
    struct sigaction program{};
    program.sa_handler = disposition;
    sigemptyset(&program.sa_mask);
    struct sigaction saved{};
    sigaction(SIGCHLD, &program, &saved);
    const std::array checks{make_check("child::a_exits", &exits_with_3),
                            make_check("child::b_sees_the_programs", &sees_the_programs_sigchld)};
    const auto run = run_harness(checks, {"--isolate", "--test-threads", "1"});
    struct sigaction after{};
    sigaction(SIGCHLD, &saved, &after);
    EXPECT_EQ(after.sa_handler, disposition) << "the program's disposition was not given back";
    EXPECT_EQ(run.status, 101) << run.out << run.err;
    EXPECT_NE(run.out.find("the check child::a_exits ended the runner process it ran in:\n"
                           "the check ended the process with exit status 3\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(testing::count_of(run.out, "test child::b_sees_the_programs ... ok\n"), 1u) << run.out;
  }
}

// Once an isolated run has returned, the program has no child it did not start: a wait()
// of its own later gets its own child, not a runner.
TEST(Isolate, NoRunnerIsLeftAsAChildOnceTheRunReturns) {
  const std::array checks{make_check("child::passes", [] {})};
  for (int round = 0; round < 3; ++round) {
    const auto run = run_harness(checks, {"--isolate"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left after round " << round;
    EXPECT_EQ(errno, ECHILD);
  }
}

// A child of the program's own that ends while the checks run in runners. The check
// lets it end and waits until it has.
struct OwnChild {
  pid_t pid = 0;
  int go = -1;  // the writing end of the pipe the child waits on
};
OwnChild own_child;
char state_of(pid_t pid) {
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return '?';
  char state = '?';
  if (std::fscanf(stat, "%*d (%*[^)]) %c", &state) != 1) state = '?';
  std::fclose(stat);
  return state;
}
void lets_the_programs_child_end() {
  if (write(own_child.go, "x", 1) != 1) fail("cannot tell the program's child to end");
  for (int i = 0; i < 5000 && state_of(own_child.pid) != 'Z'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (state_of(own_child.pid) != 'Z') fail("the program's child did not end");
}
std::atomic<int> sigchld_heard{0};
std::atomic<pid_t> sigchld_from{0};
void counts_sigchld(int, siginfo_t* info, void*) {
  sigchld_heard.fetch_add(1);
  sigchld_from.store(info->si_pid);
}

// What the program asked for SIGCHLD still holds for its own children that end during an
// isolated run: with SIGCHLD ignored (or SA_NOCLDWAIT) they do not stay zombies, and a
// handler hears of them as it would from the kernel, with the child's pid.
TEST(Isolate, TheProgramsOwnChildThatEndsDuringTheRunIsDealtWithAsItAsked) {
  struct Disposition {
    bool handler;
    int flags;
  };
  for (const Disposition disposition :
       {Disposition{false, 0}, Disposition{true, SA_SIGINFO}, Disposition{true, SA_SIGINFO | SA_NOCLDWAIT}}) {
    int go[2];  // NOLINT(*-avoid-c-arrays): pipe takes an array
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char byte = 0;
      _exit(read(go[0], &byte, 1) == 1 ? 0 : 1);
    }
    close(go[0]);
    own_child = {child, go[1]};
    sigchld_heard.store(0);
    sigchld_from.store(0);
    struct sigaction program{};
    if (disposition.handler) {
      program.sa_sigaction = &counts_sigchld;
    } else {
      program.sa_handler = SIG_IGN;
    }
    program.sa_flags = disposition.flags;
    sigemptyset(&program.sa_mask);
    struct sigaction saved{};
    sigaction(SIGCHLD, &program, &saved);
    const std::array checks{make_check("child::lets_the_programs_end", &lets_the_programs_child_end)};
    const auto run = run_harness(checks, {"--isolate"});
    const int heard = sigchld_heard.load();
    const pid_t reaped = waitpid(child, nullptr, WNOHANG);
    sigaction(SIGCHLD, &saved, nullptr);
    close(go[1]);
    const bool reaped_by_the_kernel = !disposition.handler || (disposition.flags & SA_NOCLDWAIT) != 0;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(reaped, reaped_by_the_kernel ? -1 : child) << "flags " << disposition.flags;
    if (disposition.handler) {
      EXPECT_GE(heard, 1) << "the program's handler did not hear of its child, flags " << disposition.flags;
      EXPECT_EQ(sigchld_from.load(), child) << "flags " << disposition.flags;
    }
  }
}

// A check whose spawned thread fails a step once the check beside it has started, and which
// then waits to be cut short by that check's crash. Run again without the crash beside it,
// it fails again, or with `fails_alone` off it passes. The other check crashes once the
// failure is written. Which attempt of the failing check this is lives in memory that the
// runners share.
struct HintRuns {
  std::atomic<int> attempts{0};
  std::atomic<bool> crasher_started{false};
  std::atomic<bool> failure_written{false};
  std::atomic<bool> fails_alone{true};
};
HintRuns& hint_runs() { return shared_with_the_runners<HintRuns>(); }
void fails_beside_a_crash() {
  HintRuns& runs = hint_runs();
  const bool crash_beside = runs.attempts.fetch_add(1) == 0;
  if (crash_beside) {
    for (int i = 0; i < 10'000 && !runs.crasher_started.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else if (!runs.fails_alone.load()) {
    return;
  }
  spawn([] { assert_eq(1, 2); }).join();
  runs.failure_written.store(true);
  if (crash_beside) std::this_thread::sleep_for(std::chrono::seconds(10));
}
void crashes_once_the_failure_is_written() {
  HintRuns& runs = hint_runs();
  runs.crasher_started.store(true);
  for (int i = 0; i < 10'000 && !runs.failure_written.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::raise(SIGSEGV);
}

// The stack-trace hint is shown once in an isolated run, as without --isolate, also when
// the failure text that took it first is in a report that the crash beside it dropped:
// the crash's text shows it, whether the failing check fails again when it runs again or
// not.
TEST(Isolate, TheHintIsShownOnceWhenTheFailureThatTookItRunsAgain) {
  const std::array table{make_check("hint::a_fails", &fails_beside_a_crash),
                         make_check("hint::b_crashes", &crashes_once_the_failure_is_written)};
  for (const bool fails_again : {true, false}) {
    detail::reset_backtrace_hint_for_tests();
    HintRuns& runs = hint_runs();
    runs.attempts.store(0);
    runs.crasher_started.store(false);
    runs.failure_written.store(false);
    runs.fails_alone.store(fails_again);
    const auto run = run_harness(table, {"--isolate", "--test-threads", "2"});
    // The failure beside the crash was dropped and ran again in a second runner.
    EXPECT_EQ(runs.attempts.load(), 2) << fails_again << '\n' << run.out;
    EXPECT_EQ(run.status, 101) << run.out << run.err;
    EXPECT_EQ(testing::count_of(run.out + run.err, "QUORL_BACKTRACE"), 1u) << fails_again << '\n' << run.out;
    EXPECT_NE(run.out.find("the check crashed with signal 11 (SIGSEGV)\n"
                           "note: set QUORL_BACKTRACE=1 in the environment to show a stack trace\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(fails_again ? "test result: FAILED. 0 passed; 2 failed;"
                                       : "test result: FAILED. 1 passed; 1 failed;"),
              std::string::npos)
        << run.out;
  }
}

// How often each check of the time-limit test has started, in memory that the runners share.
struct LimitRuns {
  std::array<std::atomic<int>, 4> starts{};
};
LimitRuns& limit_runs() { return shared_with_the_runners<LimitRuns>(); }
template <int Check>
void hangs() {
  limit_runs().starts[Check].fetch_add(1);
  std::this_thread::sleep_for(std::chrono::seconds(10));  // the runner is ended long before
}
void counts_and_passes() { limit_runs().starts[3].fetch_add(1); }

int runners_started = 0;
pid_t count_runner() {
  ++runners_started;
  return fork();
}

// Checks that pass their time limit together are all reported at it by the one runner that
// ran them, which is then ended: none runs again, and the check waiting for a worker runs
// once, in the next runner.
TEST(Isolate, ChecksPastTheTimeLimitTogetherAreReportedByOneRunner) {
  const std::array checks{make_check("limit::a_hangs", &hangs<0>), make_check("limit::b_hangs", &hangs<1>),
                          make_check("limit::c_hangs", &hangs<2>),
                          make_check("limit::d_passes", &counts_and_passes)};
  runners_started = 0;
  for (std::atomic<int>& starts : limit_runs().starts) starts.store(0);  // mapped before the runners fork
  const auto run = run_harness(checks, {"--isolate", "--test-threads", "3", "--time-limit", "1"}, {},
                               detail::Platform{.fork_process = &count_runner});
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  for (const std::string_view name : {"limit::a_hangs", "limit::b_hangs", "limit::c_hangs"}) {
    const std::string check(name);
    EXPECT_EQ(testing::count_of(run.out, "test " + check + " ... FAILED\n"), 1u) << run.out;
    EXPECT_EQ(testing::count_of(run.out, "thread '" + check + "' ("), 1u) << run.out;
  }
  EXPECT_EQ(testing::count_of(run.out, ") passed its time limit:\nthe check ran for more than 1 second\n"),
            3u)
      << run.out;
  EXPECT_NE(run.out.find("test limit::d_passes ... ok\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("test result: FAILED. 1 passed; 3 failed;"), std::string::npos) << run.out;
  for (std::size_t check = 0; check < 4; ++check) {
    EXPECT_EQ(limit_runs().starts[check].load(), 1) << "check " << check << " ran again\n" << run.out;
  }
  EXPECT_EQ(runners_started, 2) << run.out;
}

// Records when each write came, and fails with ENOSPC from the `fail_at`-th on (never
// when it is 0).
class TimedSink final : public detail::OutputSink {
 public:
  explicit TimedSink(int fail_at = 0) : fail_at_(fail_at) {}
  struct Write {
    std::chrono::steady_clock::time_point at;
    std::string bytes;
  };
  std::vector<Write> writes;

 private:
  std::expected<void, detail::OutputError> put(std::string_view bytes) override {
    if (fail_at_ != 0 && static_cast<int>(writes.size()) + 1 >= fail_at_) {
      return std::unexpected(detail::OutputError{ENOSPC});
    }
    writes.push_back({std::chrono::steady_clock::now(), std::string(bytes)});
    return {};
  }
  int fail_at_;
};

void quick() {}
void sleeps_long() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }

void spawns_a_thread_that_fails_later() {
  spawn([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fail("a late failure");
  }).detach();
}
void sleeps_past_the_limit() { std::this_thread::sleep_for(std::chrono::seconds(3)); }

// A runner that stops at a time limit first sends what threads of its reported checks did
// since: a late failure still fails its check, as it does in a run without --isolate.
TEST(Isolate, ALateFailureBeforeATimeLimitStillFailsItsCheck) {
  const std::array checks{make_check("late::a_spawns", &spawns_a_thread_that_fails_later),
                          make_check("late::b_overruns", &sleeps_past_the_limit)};
  const auto run = run_harness(checks, {"--isolate", "--test-threads", "1", "--time-limit", "0.5"});
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_EQ(testing::count_of(run.out, "test late::a_spawns ... FAILED (after it had been reported)\n"), 1u)
      << run.out;
  EXPECT_NE(run.out.find("a late failure"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("test result: FAILED. 0 passed; 2 failed;"), std::string::npos) << run.out;
}

// A thread that a finished check spawned fails once the next check runs, and that check
// then ends its runner: the runner sends the late failure after the crash's report. A
// runner ended by _exit() sends nothing more: the failure, sent as it came, still counts,
// with what the thread had written until then. The stack-trace hint it took is the run's
// one: a check that fails in the next runner does not show it again.
std::atomic<bool> late_failure_may_come{false};
std::thread thread_with_a_late_failure;

void leaves_a_late_failure() {
  thread_with_a_late_failure = spawn([] {
    for (int i = 0; i < 500 && !late_failure_may_come.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::cout << "the thread writes late\n";
    fail("a late failure");
  });
}
template <void (*end)()>
void ends_its_runner_after_the_late_failure() {
  late_failure_may_come.store(true);
  // Not joinable when the check runs again, alone, in a runner of its own.
  if (thread_with_a_late_failure.joinable()) thread_with_a_late_failure.join();
  end();
}
void aborts() { std::abort(); }
void exits() { std::exit(3); }
void exits_at_once() { _exit(0); }
void fails_in_the_next_runner() { fail("a failure of its own"); }

TEST(Isolate, ALateFailureBeforeACrashOrExitOfALaterCheckStillFailsItsCheck) {
  for (void (*const ends)() :
       {&ends_its_runner_after_the_late_failure<&aborts>, &ends_its_runner_after_the_late_failure<&exits>,
        &ends_its_runner_after_the_late_failure<&exits_at_once>}) {
    late_failure_may_come.store(false);
    detail::reset_backtrace_hint_for_tests();
    const std::array checks{make_check("late::a_leaves_a_failure", &leaves_a_late_failure),
                            make_check("late::b_ends_its_runner", ends),
                            make_check("late::c_fails", &fails_in_the_next_runner)};
    const auto run = run_harness(checks, {"--isolate", "--test-threads", "1"});
    EXPECT_EQ(run.status, 101) << run.out << run.err;
    EXPECT_EQ(
        testing::count_of(run.out, "test late::a_leaves_a_failure ... FAILED (after it had been reported)\n"),
        1u)
        << run.out;
    EXPECT_NE(run.out.find("the thread writes late\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("a late failure"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("a failure of its own"), std::string::npos) << run.out;
    EXPECT_EQ(testing::count_of(run.out + run.err, "QUORL_BACKTRACE"), 1u) << run.out;
    EXPECT_NE(run.out.find("test result: FAILED. 0 passed; 3 failed;"), std::string::npos) << run.out;
  }
}

// A spawned thread that fails just as its check returns and then ends at once: the failure
// fails the check, on time or late, with or without --isolate, however the two threads meet.
void fails_as_its_check_returns() {
  const auto returned = std::make_shared<std::atomic<bool>>(false);
  spawn([returned] {
    while (!returned->load()) {
    }
    fail("a failure as the check returns");
  }).detach();
  returned->store(true);
}

TEST(Isolate, AFailureAsItsCheckReturnsIsNeverLost) {
  constexpr std::size_t count = 200;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("late::fails_as_it_returns_" + std::to_string(i));
  std::vector<CheckDescriptor> checks;
  for (const std::string& name : names) checks.push_back(make_check(name, &fails_as_its_check_returns));
  for (const bool isolate : {false, true}) {
    const auto run = isolate ? run_harness(checks, {"--isolate", "--test-threads", "1"})
                             : run_harness(checks, {"--test-threads", "1"});
    EXPECT_EQ(run.status, 101) << isolate << '\n' << run.out;
    EXPECT_NE(run.out.find("test result: FAILED. 0 passed; 200 failed;"), std::string::npos)
        << isolate << '\n'
        << run.out.substr(run.out.rfind("test result"));
  }
}

// A check whose spawned thread fails once the check has been reported, and whose own thread
// then crashes on its way out, while the next check runs or after the runner has sent that
// failure at the run's end: both are reported, and the check counts once.
// In memory the runners share: the next check runs again in a runner of its own.
std::atomic<bool>& spawned_failure_written() { return shared_with_the_runners<std::atomic<bool>>(); }
std::chrono::milliseconds crash_after_the_spawned_failure{0};
std::chrono::milliseconds next_check_after_the_spawned_failure{0};
struct AbortsAfterTheSpawnedFailure {
  AbortsAfterTheSpawnedFailure() = default;
  AbortsAfterTheSpawnedFailure(const AbortsAfterTheSpawnedFailure&) = delete;
  AbortsAfterTheSpawnedFailure& operator=(const AbortsAfterTheSpawnedFailure&) = delete;
  ~AbortsAfterTheSpawnedFailure() {
    for (int i = 0; i < 500 && !spawned_failure_written().load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(crash_after_the_spawned_failure);
    std::abort();
  }
};
void fails_late_twice() {
  static thread_local AbortsAfterTheSpawnedFailure object;
  (void)&object;
  spawn([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::cout << "the spawned thread writes late\n";
    try {
      fail("a late failure");
    } catch (...) {
      // The failure is recorded: the other threads may go on.
    }
    spawned_failure_written().store(true);
  }).detach();
}
void waits_for_the_spawned_failure() {
  for (int i = 0; i < 500 && !spawned_failure_written().load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(next_check_after_the_spawned_failure);
}

// The report of a run in which check NAME failed late twice, first in a step that wrote
// `failure`, then by a crash that the report tells as `crash`, while the next check ran
// or after: two late blocks in that order, and the check counts once.
void expect_two_late_failures(const testing::HarnessRun& run, std::string_view name, std::string_view failure,
                              std::string_view crash) {
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_EQ(
      testing::count_of(run.out, "test " + std::string(name) + " ... FAILED (after it had been reported)\n"),
      2u)
      << run.out;
  const std::size_t failure_at = run.out.find(failure);
  const std::size_t crash_at = run.out.find(crash);
  EXPECT_NE(failure_at, std::string::npos) << run.out;
  EXPECT_NE(crash_at, std::string::npos) << run.out;
  EXPECT_LT(failure_at, crash_at) << run.out;
  EXPECT_NE(run.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << run.out;
}

TEST(Isolate, ACheckThatFailsLateTwiceCountsOnce) {
  using std::chrono::milliseconds;
  struct Order {
    milliseconds crash_after;
    milliseconds next_check_for;
  };
  // The crash while the next check runs; then after the run's end has sent the failure.
  for (const Order order :
       {Order{milliseconds(50), milliseconds(400)}, Order{milliseconds(300), milliseconds(50)}}) {
    spawned_failure_written().store(false);
    crash_after_the_spawned_failure = order.crash_after;
    next_check_after_the_spawned_failure = order.next_check_for;
    const std::array checks{make_check("late::a_fails_late_twice", &fails_late_twice),
                            make_check("late::b_waits", &waits_for_the_spawned_failure)};
    const auto run = run_harness(checks, {"--isolate", "--test-threads", "1"});
    expect_two_late_failures(run, "late::a_fails_late_twice", "a late failure",
                             "the check crashed with signal 6 (SIGABRT)");
    EXPECT_NE(run.out.find("the spawned thread writes late\n"), std::string::npos) << run.out;
  }
}

// A check whose spawned threads fail after it was reported, one in a step and then one by a
// crash while the next check runs: both are reported, in that order, and it counts once.
struct TwoLateThreads {
  std::atomic<bool> next_check_started{false};
  std::atomic<bool> failed{false};
};
TwoLateThreads& two_late_threads() { return shared_with_the_runners<TwoLateThreads>(); }
void wait_for(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
void fails_then_crashes_late() {
  spawn([] {
    wait_for(two_late_threads().next_check_started);
    try {
      fail("the first late failure");
    } catch (...) {
      // Recorded as the thread ends.
    }
    two_late_threads().failed.store(true);
  }).detach();
  spawn([] {
    wait_for(two_late_threads().failed);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::raise(SIGSEGV);
  }).detach();
}
void starts_and_waits() {
  two_late_threads().next_check_started.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

TEST(Isolate, TwoLateFailuresOfACheckOnTwoSpawnedThreadsComeInTheirOrder) {
  TwoLateThreads& flags = two_late_threads();
  flags.next_check_started.store(false);
  flags.failed.store(false);
  const std::array checks{make_check("late::a_fails_then_crashes", &fails_then_crashes_late),
                          make_check("late::b_waits", &starts_and_waits)};
  const auto run = run_harness(checks, {"--isolate", "--test-threads", "1"});
  expect_two_late_failures(run, "late::a_fails_then_crashes", "the first late failure",
                           "signal 11 (SIGSEGV)");
}

// A thread that a reported check spawned forks, and the child fails a step: that failure is
// the child's own, as without --isolate, also when the runner then ends without a word.
struct ForkingThread {
  std::atomic<bool> next_check_started{false};
  std::atomic<bool> child_ended{false};
};
ForkingThread& forking_thread() { return shared_with_the_runners<ForkingThread>(); }
void leaves_a_thread_that_forks() {
  spawn([] {
    wait_for(forking_thread().next_check_started);
    const pid_t child = fork();
    if (child == 0) fail("a failure in the forked child");
    waitpid(child, nullptr, 0);
    forking_thread().child_ended.store(true);
  }).detach();
}
void ends_its_runner_once_the_child_has_ended() {
  forking_thread().next_check_started.store(true);
  wait_for(forking_thread().child_ended);
  _exit(0);
}

TEST(Isolate, AFailureInAProcessThatASpawnedThreadForkedIsNotItsChecks) {
  ForkingThread& flags = forking_thread();
  flags.next_check_started.store(false);
  flags.child_ended.store(false);
  const std::array checks{make_check("late::a_forks", &leaves_a_thread_that_forks),
                          make_check("late::b_ends_its_runner", &ends_its_runner_once_the_child_has_ended)};
  const auto run = run_harness(checks, {"--isolate", "--test-threads", "1"});
  EXPECT_TRUE(flags.child_ended.load());
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_NE(run.out.find("test late::a_forks ... ok\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("a failure in the forked child"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << run.out;
}

// An object whose destructor aborts on its check's thread once the harness has tried to reap
// that thread `reaps_before_the_abort` times: the harness then waits in its join of the thread.
std::atomic<pthread_t> thread_on_its_way_out{};
std::atomic<bool> on_its_way_out{false};
std::atomic<int> reaps_of_that_thread{0};
int reaps_before_the_abort = 1;

int counted_try_join(pthread_t thread, void** result) {
  if (on_its_way_out.load() && pthread_equal(thread, thread_on_its_way_out.load()) != 0)
    reaps_of_that_thread.fetch_add(1);
  return pthread_tryjoin_np(thread, result);
}

struct AbortsOnceJoined {
  AbortsOnceJoined() = default;
  AbortsOnceJoined(const AbortsOnceJoined&) = delete;
  AbortsOnceJoined& operator=(const AbortsOnceJoined&) = delete;
  ~AbortsOnceJoined() {
    thread_on_its_way_out.store(pthread_self());
    on_its_way_out.store(true);
    for (int i = 0; i < 500 && reaps_of_that_thread.load() < reaps_before_the_abort; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the join follows that reap at once
    std::abort();
  }
};

void arms_a_thread_local() {
  static thread_local AbortsOnceJoined object;
  (void)&object;
  std::cout << "armed\n";
}

// The crash fails the check late, with its output kept, in about the time of the checks:
// the harness does not wait in the join until the crashed thread's watchdog gives up.
TEST(Isolate, ACrashOnAThreadOnItsWayOutWhileTheHarnessJoinsItFailsItsCheckLate) {
  const std::array checks{make_check("tls::a_arms", &arms_a_thread_local), make_check("tls::b_quick", &quick),
                          make_check("tls::c_quick", &quick)};
  struct Case {
    std::size_t checks;
    int reaps;  // the join comes after B has finished, or when the run waits for every thread
    std::string_view summary;
  };
  for (const Case& run_of : {Case{3, 2, "2 passed; 1 failed;"}, Case{1, 1, "0 passed; 1 failed;"}}) {
    reaps_before_the_abort = run_of.reaps;
    const auto run = run_harness(std::span(checks).first(run_of.checks),
                                 {"--isolate", "--test-threads", "1", "--show-output"}, {},
                                 detail::Platform{.try_join_thread = &counted_try_join});
    EXPECT_EQ(run.status, 101) << run.out << run.err;
    EXPECT_EQ(run.err, "") << run_of.checks;
    EXPECT_EQ(testing::count_of(run.out, "test tls::a_arms ... FAILED (after it had been reported)\n"), 1u)
        << run.out;
    EXPECT_NE(run.out.find("---- tls::a_arms stdout ----\narmed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the check crashed with signal 6 (SIGABRT)\n"), std::string::npos) << run.out;
    EXPECT_NE(
        run.out.find("note: the check tls::a_arms had already been reported when the thread that ran it "
                     "failed; it counts as failed"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("test result: FAILED. " + std::string(run_of.summary)), std::string::npos)
        << run.out;
  }
}

// The runner gathers its events for a while after each write; a check that runs long does
// not hold back the report of the quick ones before it, which end within that while.
TEST(Isolate, TheReportKeepsUpWhileALongCheckRuns) {
  const std::array checks{make_check("live::a_quick", &quick), make_check("live::b_quick", &quick),
                          make_check("live::c_quick", &quick), make_check("live::d_sleeps", &sleeps_long)};
  TimedSink out;
  detail::StringSink err;
  std::vector<std::string_view> args{"prog", "--isolate", "--test-threads", "1"};
  const auto began = std::chrono::steady_clock::now();
  const int status = detail::run_main(args, checks, {}, detail::Streams{out, err, false}, detail::Platform{});
  EXPECT_EQ(status, 0) << err.text;
  std::optional<std::chrono::steady_clock::duration> quick_reported;
  std::string report;
  for (const TimedSink::Write& write : out.writes) {
    report += write.bytes;
    if (!quick_reported && report.find("test live::c_quick ... ok\n") != std::string::npos) {
      quick_reported = write.at - began;
    }
  }
  ASSERT_TRUE(quick_reported.has_value()) << report;
  EXPECT_LT(*quick_reported, std::chrono::milliseconds(1000)) << "the quick checks waited for the long one";
}

// The runner is stopped at the failed write, not at its next event: here that would be the
// end of a check that sleeps.
TEST(Isolate, AWriteErrorOnTheReportStopsTheRunWithStatus101) {
  const std::array checks{make_check("w::a_quick", &quick), make_check("w::b_quick", &quick),
                          make_check("w::c_quick", &quick), make_check("w::d_sleeps", &sleeps_long)};
  for (const int fail_at : {1, 2, 3}) {
    TimedSink out(fail_at);
    detail::StringSink err;
    std::vector<std::string_view> args{"prog", "--isolate", "--test-threads", "1"};
    const auto began = std::chrono::steady_clock::now();
    const int status =
        detail::run_main(args, checks, {}, detail::Streams{out, err, false}, detail::Platform{});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000)) << fail_at;
    EXPECT_EQ(status, 101) << fail_at;
    EXPECT_EQ(err.text, "error: io error when listing tests: No space left on device\n") << fail_at;
    EXPECT_EQ(out.writes.size(), static_cast<std::size_t>(fail_at - 1)) << "nothing written after it";
  }
}

}  // namespace
}  // namespace quorl_test
