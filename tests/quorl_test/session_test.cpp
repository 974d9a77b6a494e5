// Planning a run: everything that can stop it is found before anything happens, the plan
// carries what the run needs, and warnings survive an error found after them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "harness_test_support.hpp"
#include "quorl_test/session.hpp"

namespace quorl_test::detail {
namespace {

// Tests plan(), which turns arguments, a check table and an Environment into a RunPlan or a
// PlanError, and then whole runs through testing::run_harness. plan_of puts the program name
// before the arguments and uses a shared table of two checks; cases about the table itself call
// plan directly. Settings arrive in the Environment struct, so a case can set them without
// changing the variables of the process. The tests that run the harness do use the process's
// directory or files in the temporary directory, and they clean up after themselves.
void passes() {}

const std::array table{testing::make_check("s::one", &passes), testing::make_check("s::two", &passes)};

// The returned plan holds pointers into the table at file level, which outlives it. With a table
// local to this function they would dangle as soon as it returned.
std::expected<RunPlan, PlanError> plan_of(std::vector<std::string_view> args,
                                          const Environment& environment) {
  args.insert(args.begin(), "prog");
  return plan(args, table, environment);
}

TEST(Plan, CarriesWhatTheRunNeeds) {
  const auto run =
      plan_of({"two", "--show-output"},
              {.test_threads = "3", .no_capture = "1", .backtrace = "full", .xml_output_file = "report.xml"});
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->action, RunPlan::Action::run);
  ASSERT_EQ(run->selection.checks.size(), 1u);
  EXPECT_EQ(run->selection.checks.front()->name, "s::two");
  EXPECT_EQ(run->selection.checks.front(), &table[1]) << "the selection points into the caller's table";
  EXPECT_EQ(run->selection.filtered_out, 1u);
  // The setting is carried as given and not cut down to the single check that was selected.
  EXPECT_EQ(run->workers, 3u);
  EXPECT_FALSE(run->capture);
  EXPECT_EQ(run->backtrace, BacktraceMode::full);
  EXPECT_EQ(run->xml_output_file, std::filesystem::current_path().string() + "/report.xml")
      << "resolved before anything runs";

  const auto defaults = plan_of({}, {.available_cpus = 5});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->workers, 5u);
  EXPECT_TRUE(defaults->capture);
  // The command line wins, and the setting it replaces is not checked: x is no thread count, yet
  // the plan succeeds.
  EXPECT_EQ(plan_of({"--test-threads", "2"}, {.test_threads = "x"})->workers, 2u);
  EXPECT_FALSE(defaults->time_limit.has_value());
  // The limit is compared as an exact duration: 1.5 seconds equals 1500 ms.
  EXPECT_EQ(plan_of({}, {.time_limit = "1.5"})->time_limit, std::chrono::milliseconds(1500));
  EXPECT_EQ(plan_of({"--time-limit", "0.25"}, {.time_limit = "bad"})->time_limit,
            std::chrono::milliseconds(250));
  // Help wins over a mistake later on the line: the bad value for --color is not reported.
  EXPECT_EQ(plan_of({"-h", "--color", "bad"}, {})->action, RunPlan::Action::help);
  // A listing runs nothing, so the run's own settings are not looked at.
  EXPECT_EQ(
      plan_of({"--list"}, {.test_threads = "0", .time_limit = "0", .xml_output_file = "/missing/report.xml"})
          ->action,
      RunPlan::Action::list);
}

// The seed: --shuffle-seed, else QUORL_TEST_SHUFFLE_SEED, else the environment's fresh one
// for --shuffle; the checks are shuffled after the shard is taken.
TEST(Plan, ShuffleSeedAndFailFastComeFromTheCommandLineOrTheEnvironment) {
  // A known value in place of a fresh one shows when it is used: 99 may appear only with --shuffle
  // and no seed given elsewhere.
  const Environment fresh{.fresh_seed = 99};
  EXPECT_EQ(plan_of({}, fresh)->shuffle_seed, std::nullopt);
  EXPECT_EQ(plan_of({"--shuffle"}, fresh)->shuffle_seed, 99u);
  // A seed in the environment turns shuffling on by itself, without --shuffle.
  EXPECT_EQ(plan_of({}, {.shuffle_seed = "5", .fresh_seed = 99})->shuffle_seed, 5u);
  EXPECT_EQ(plan_of({"--shuffle-seed", "7"}, {.shuffle_seed = "bad", .fresh_seed = 99})->shuffle_seed, 7u);
  EXPECT_FALSE(plan_of({}, {})->fail_fast);
  EXPECT_FALSE(plan_of({}, {.fail_fast = "0"})->fail_fast);
  EXPECT_TRUE(plan_of({}, {.fail_fast = "1"})->fail_fast);
  // The option makes the setting irrelevant, so on, which is neither 0 nor 1, raises no error
  // here.
  EXPECT_TRUE(plan_of({"--fail-fast"}, {.fail_fast = "on"})->fail_fast);
  // A listing keeps table order and does not read the run's settings.
  const auto listed = plan_of({"--list", "--shuffle-seed", "42"}, {.fail_fast = "on", .shuffle_seed = "x"});
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_EQ(listed->selection.checks.front()->name, "s::one");

  std::array<CheckDescriptor, 10> many{};
  for (CheckDescriptor& check : many) check = testing::make_check("", &passes);
  constexpr std::array<std::string_view, 10> names{"m0", "m1", "m2", "m3", "m4",
                                                   "m5", "m6", "m7", "m8", "m9"};
  // Each check needs a name of its own, because plan refuses a table that holds a name twice.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = names[i];
  const std::vector<std::string_view> args{"prog", "--shuffle-seed", "42"};
  const auto sharded = plan(args, many, {.total_shards = "2", .shard_index = "0"});
  ASSERT_TRUE(sharded.has_value()) << sharded.error().message;
  std::vector<std::string_view> order;
  for (const CheckDescriptor* check : sharded->selection.checks) order.push_back(check->name);
  // Shard 0 of 2 is m0 m2 m4 m6 m8; seed 42 puts five checks in the order 1 2 0 4 3.
  EXPECT_EQ(order, (std::vector<std::string_view>{"m2", "m4", "m0", "m8", "m6"}));
}

TEST(Plan, EveryProblemIsFoundBeforeAnythingRuns) {
  const struct {
    std::vector<std::string_view> args;
    Environment environment;
    std::string message;
  } cases[] = {
      {{"--nope"}, {}, "unknown option --nope (see --help)"},
      {{"--list", "--format", "junit"},
       {},
       "--list cannot be combined with --format junit; use --format json for a machine-readable listing"},
      {{},
       {.total_shards = "2"},
       "the environment setting TEST_TOTAL_SHARDS is set but TEST_SHARD_INDEX is not; set both or neither"},
      {{},
       {.test_threads = "0"},
       "the environment setting QUORL_TEST_THREADS is \"0\", but it should be a positive integer"},
      {{},
       {.fail_fast = "true"},
       "the environment setting QUORL_TEST_FAIL_FAST is \"true\", but it should be 0 or 1"},
      {{"--shuffle"},
       {.shuffle_seed = " 1"},
       "the environment setting QUORL_TEST_SHUFFLE_SEED is \" 1\", but it should be a whole number from 0 to "
       "18446744073709551615"},
      {{},
       {.time_limit = "0"},
       "the environment setting QUORL_TEST_TIME_LIMIT is \"0\", but it should be a positive number of "
       "seconds, such as 30 or 0.5"},
      {{},
       {.time_limit = "2m"},
       "the environment setting QUORL_TEST_TIME_LIMIT is \"2m\", but it should be a positive number of "
       "seconds, such as 30 or 0.5"},
      {{},
       {.xml_output_file = "/missing/report.xml"},
       "cannot write the JUnit report to XML_OUTPUT_FILE \"/missing/report.xml\": No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto refused = plan_of(c.args, c.environment);
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().message, c.message);
    // None of these command lines earns a warning, so the list must be empty; the --logfile case
    // further down covers an error that comes with one.
    EXPECT_TRUE(refused.error().warnings.empty());
  }
  const std::array twice{testing::make_check("s::same", &passes), testing::make_check("s::same", &passes)};
  const std::vector<std::string_view> program{"prog"};
  EXPECT_EQ(plan(program, twice, {}).error().message,
            "the check table holds the name s::same more than once");
  std::array no_body{testing::make_check("s::fine", &passes), testing::make_check("s::empty", nullptr)};
  // A missing body is refused whatever the arguments ask for: a listing would not call it and
  // --exact s::fine would not select it, yet both fail like the plain run.
  for (const std::vector<std::string_view>& args :
       {program, {"prog", "--list"}, {"prog", "--exact", "s::fine"}}) {
    EXPECT_EQ(plan(args, no_body, {}).error().message, "the check s::empty in the check table has no body");
  }
}

TEST(Plan, ReportFilesAreResolvedAgainstTheDirectoryAtTheStart) {
  const std::string here = std::filesystem::current_path().string();
  // The .. in the absolute path would vanish if the path were normalised, so the comparison below
  // shows that its text is kept.
  const auto run = plan_of({}, {.shard_status_file = "status", .xml_output_file = "/tmp/../tmp/report.xml"});
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->shard_status_file, here + "/status");
  EXPECT_EQ(run->xml_output_file, "/tmp/../tmp/report.xml") << "an absolute path stays as it is";
  // A listing needs this path as well, since it touches the status file; the last test relies on
  // that.
  EXPECT_EQ(plan_of({"--list"}, {.shard_status_file = "s"})->shard_status_file, here + "/s");
  // An empty name is not joined to the directory, as that would give a path naming the directory
  // itself.
  EXPECT_EQ(plan_of({}, {.shard_status_file = ""})->shard_status_file, "") << "left to fail when touched";
}

// The check moves the process into a directory of its own; the report must not follow.
std::string moved_to;
// A check body takes no arguments, so the test passes the target through moved_to, which must be
// set before the run. The current directory belongs to the whole process, so the change outlasts
// the check and the test has to undo it.
void changes_directory() {
  std::filesystem::create_directory(moved_to);
  std::filesystem::current_path(moved_to);
}

TEST(Run, ACheckThatChangesTheDirectoryDoesNotMoveTheReportFiles) {
  const std::filesystem::path start = std::filesystem::current_path();
  // The process id keeps test processes that run at the same time out of each other's directories.
  const std::filesystem::path base = ::testing::TempDir() + "quorl_chdir_" + std::to_string(::getpid());
  std::filesystem::create_directories(base);
  moved_to = (base / "elsewhere").string();
  // The harness starts in base, so the relative names status and report.xml must resolve there,
  // even though the check moves the process to base/elsewhere during the run.
  std::filesystem::current_path(base);
  const std::array moving{testing::make_check("s::moves", &changes_directory)};
  const auto run =
      testing::run_harness(moving, {}, {.shard_status_file = "status", .xml_output_file = "report.xml"});
  // Return before the first expectation and before base is removed: otherwise the process would
  // stand in a deleted directory, and later tests that ask for the current path would fail.
  std::filesystem::current_path(start);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(base / "report.xml"));
  EXPECT_TRUE(std::filesystem::exists(base / "status"));
  EXPECT_FALSE(std::filesystem::exists(base / "elsewhere" / "report.xml"));
  std::filesystem::remove_all(base);
}

TEST(Plan, ABadSettingLeavesTheShardStatusFileUntouchedAndKeepsEarlierWarnings) {
  const std::string status = ::testing::TempDir() + "quorl_plan_status_" + std::to_string(::getpid());
  // A file left by an earlier process with the same id would make the check for its absence fail.
  // Removing a file that does not exist is no error.
  std::filesystem::remove(status);
  // The arguments produce a warning first, then the thread setting stops the plan. Both must reach
  // the error stream in that order, and the status file must not be created.
  const auto run = testing::run_harness(table, {"--logfile", "log"},
                                        {.test_threads = "many", .shard_status_file = status});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "warning: `--logfile` is deprecated\n"
            "error: the environment setting QUORL_TEST_THREADS is \"many\", but it should be a positive "
            "integer\n");
  EXPECT_FALSE(std::filesystem::exists(status));

  // Uses the same path, which was just seen not to exist, so finding the file afterwards proves
  // that this run created it.
  const auto listed = testing::run_harness(table, {"--list"}, {.shard_status_file = status});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(std::filesystem::exists(status)) << "a good plan touches the file before listing";
  std::filesystem::remove(status);
}

}  // namespace
}  // namespace quorl_test::detail
