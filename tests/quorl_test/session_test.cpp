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

void passes() {}

const std::array table{testing::make_check("s::one", &passes), testing::make_check("s::two", &passes)};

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
  EXPECT_EQ(run->selection.checks.front(), &(*run->checks)[1])
      << "the selection points into the plan's own copy";
  EXPECT_EQ(run->selection.filtered_out, 1u);
  EXPECT_EQ(run->workers, 3u);
  EXPECT_FALSE(run->capture);
  EXPECT_EQ(run->backtrace, BacktraceMode::full);
  EXPECT_EQ(run->xml_output_file, "report.xml");

  const auto defaults = plan_of({}, {.available_cpus = 5});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->workers, 5u);
  EXPECT_TRUE(defaults->capture);
  EXPECT_EQ(plan_of({"--test-threads", "2"}, {.test_threads = "x"})->workers, 2u);
  EXPECT_FALSE(defaults->time_limit.has_value());
  EXPECT_EQ(plan_of({}, {.time_limit = "1.5"})->time_limit, std::chrono::milliseconds(1500));
  EXPECT_EQ(plan_of({"--time-limit", "0.25"}, {.time_limit = "bad"})->time_limit, std::chrono::milliseconds(250));
  EXPECT_EQ(plan_of({"-h", "--color", "bad"}, {})->action, RunPlan::Action::help);
  // A listing runs nothing, so the run's own settings are not looked at.
  EXPECT_EQ(plan_of({"--list"}, {.test_threads = "0", .time_limit = "0", .xml_output_file = "/missing/report.xml"})->action,
            RunPlan::Action::list);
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
       {.time_limit = "0"},
       "the environment setting QUORL_TEST_TIME_LIMIT is \"0\", but it should be a positive number of seconds, "
       "such as 30 or 0.5"},
      {{},
       {.time_limit = "2m"},
       "the environment setting QUORL_TEST_TIME_LIMIT is \"2m\", but it should be a positive number of seconds, "
       "such as 30 or 0.5"},
      {{},
       {.xml_output_file = "/missing/report.xml"},
       "cannot write the JUnit report to XML_OUTPUT_FILE \"/missing/report.xml\": No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto refused = plan_of(c.args, c.environment);
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_TRUE(refused.error().warnings.empty());
  }
  const std::array twice{testing::make_check("s::same", &passes), testing::make_check("s::same", &passes)};
  const std::vector<std::string_view> program{"prog"};
  EXPECT_EQ(plan(program, twice, {}).error().message,
            "the check table holds the name s::same more than once");
}

TEST(Plan, ABadSettingLeavesTheShardStatusFileUntouchedAndKeepsEarlierWarnings) {
  const std::string status = ::testing::TempDir() + "quorl_plan_status_" + std::to_string(::getpid());
  std::filesystem::remove(status);
  const auto run = testing::run_harness(table, {"--logfile", "log"},
                                        {.test_threads = "many", .shard_status_file = status});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "warning: `--logfile` is deprecated\n"
            "error: the environment setting QUORL_TEST_THREADS is \"many\", but it should be a positive "
            "integer\n");
  EXPECT_FALSE(std::filesystem::exists(status));

  const auto listed = testing::run_harness(table, {"--list"}, {.shard_status_file = status});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(std::filesystem::exists(status)) << "a good plan touches the file before listing";
  std::filesystem::remove(status);
}

}  // namespace
}  // namespace quorl_test::detail
