// The command-line parser and its validation, as plain functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorl_test/cli/number.hpp"
#include "quorl_test/cli/options.hpp"

namespace quorl_test::detail {
namespace {

// Arguments pass through two stages: parse_command_line reads the options and their values, then
// validate checks the combination and yields the final Options. Most tests go through this helper,
// which puts "parse: " before errors of the first stage, so an expected message also tells which
// stage refused the input. Tests that need the raw command line, the number parser or the help
// text call those functions directly.
std::expected<Options, std::string> parse(std::vector<std::string_view> args) {
  const auto line = parse_command_line(args);
  if (!line) return std::unexpected("parse: " + line.error());
  return validate(*line);
}

TEST(Options, DefaultsWithoutArguments) {
  const auto options = parse({});
  ASSERT_TRUE(options.has_value());
  EXPECT_TRUE(options->filters.empty());
  EXPECT_TRUE(options->run_checks);
  // No thread count given is an empty optional and not a number such as 0.
  EXPECT_FALSE(options->test_threads.has_value());
  EXPECT_EQ(options->colour, ColourChoice::automatic);
  EXPECT_EQ(options->format, ReportFormat::pretty);
}

TEST(Options, EveryOptionInAnyOrderAndBothValueForms) {
  // Filters may stand between options, and repeated --skip values pile up in order. The "never"
  // after --color is taken as its value, so it must not turn up among the filters. --nocapture is
  // another spelling that sets no_capture.
  const auto options = parse({"alpha", "--exact", "--skip", "s1", "--skip=s2", "--test-threads=4", "beta",
                              "--nocapture", "--show-output", "--list", "--include-ignored", "--color",
                              "never", "--format=terse", "--logfile", "l"});
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->filters, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(options->skips, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(options->exact && options->no_capture && options->show_output && options->list);
  EXPECT_TRUE(options->include_ignored && !options->ignored);
  EXPECT_EQ(options->test_threads, 4u);
  EXPECT_EQ(options->colour, ColourChoice::never);
  EXPECT_EQ(options->format, ReportFormat::terse);
  EXPECT_EQ(options->logfile, "l");
}

TEST(Options, EverythingAfterDoubleDashIsAFilter) {
  // Only the first -- is a separator. The second comes after it, so it is a filter like the rest.
  const auto options = parse({"--", "--list", "-q", "--"});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->filters, (std::vector<std::string>{"--list", "-q", "--"}));
  EXPECT_FALSE(options->list);
}

TEST(Options, ValueIsTheNextArgumentEvenIfItLooksLikeAnOption) {
  const auto options = parse({"--skip", "--exact"});
  ASSERT_TRUE(options.has_value());
  // --exact is used up as the value of --skip, so it is not read as an option as well.
  EXPECT_EQ(options->skips, (std::vector<std::string>{"--exact"}));
  EXPECT_FALSE(options->exact);
}

TEST(Options, RunControlsAndTheSeedThatImpliesShuffle) {
  const auto plain = parse({});
  // shuffle_seed is an optional, so here it is tested for presence, not for its value.
  EXPECT_FALSE(plain->fail_fast || plain->shuffle || plain->report_time || plain->shuffle_seed);
  const auto controls = parse({"--fail-fast", "--report-time", "--shuffle"});
  EXPECT_TRUE(controls->fail_fast && controls->report_time && controls->shuffle);
  // --shuffle alone leaves the seed unset; the parser does not pick one.
  EXPECT_FALSE(controls->shuffle_seed.has_value());
  const auto seeded = parse({"--shuffle-seed", "18446744073709551615"});
  EXPECT_TRUE(seeded->shuffle);
  EXPECT_EQ(seeded->shuffle_seed, UINT64_MAX);
  // Unlike a thread count, a seed may be 0, and leading zeros are accepted. The optional is what
  // tells seed 0 from no seed.
  EXPECT_EQ(parse({"--shuffle-seed=000"})->shuffle_seed, 0u);
}

TEST(Options, QuietWinsOverFormatAndBenchAloneRunsNoChecks) {
  EXPECT_EQ(parse({"--format", "pretty", "-q"})->format, ReportFormat::terse);
  // --bench by itself turns the checks off; adding --test brings them back.
  EXPECT_FALSE(parse({"--bench"})->run_checks);
  EXPECT_TRUE(parse({"--bench", "--test"})->run_checks);
}

TEST(Options, Errors) {
  // The messages are compared whole, so any change of wording has to be made here too. Only the
  // --ignored with --include-ignored case lacks the "parse: " prefix, since each option is fine
  // alone and validate refuses the pair. 18446744073709551616 is 2^64, one more than fits. A
  // repeated option is an error even when both values are equal, as with --format terse.
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases{
      {{"--test-threads", "0"}, "parse: argument for --test-threads must not be 0"},
      {{"--test-threads", "x1"},
       "parse: argument for --test-threads must be a number > 0 (error: not a whole decimal number)"},
      {{"--test-threads", "+1"},
       "parse: argument for --test-threads must be a number > 0 (error: not a whole decimal number)"},
      {{"--test-threads", " 1"},
       "parse: argument for --test-threads must be a number > 0 (error: not a whole decimal number)"},
      {{"--test-threads="},
       "parse: argument for --test-threads must be a number > 0 (error: the value is empty)"},
      {{"--test-threads", "18446744073709551616"},
       "parse: argument for --test-threads must be a number > 0 (error: the number is too large)"},
      {{"--time-limit", "0"},
       "parse: argument for --time-limit must be a number of seconds > 0 (error: the number is zero)"},
      {{"--time-limit=1m"},
       "parse: argument for --time-limit must be a number of seconds > 0 (error: not a decimal number)"},
      {{"--time-limit", "0.5", "--time-limit", "1"},
       "parse: the option --time-limit was given more than once"},
      {{"--color", "AUTO"}, "parse: argument for --color must be auto, always, or never (was AUTO)"},
      {{"--format", ""}, "parse: argument for --format must be pretty, terse, json or junit (was )"},
      {{"--ignored", "--include-ignored"},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--nope"}, "parse: unknown option --nope (see --help)"},
      {{"-qq"}, "parse: unknown option -qq (see --help)"},
      {{"--color"}, "parse: the option --color needs an argument"},
      {{"--list=1"}, "parse: the option --list takes no argument"},
      {{"--format", "terse", "--format", "terse"}, "parse: the option --format was given more than once"},
      {{"--shuffle-seed", "-1"},
       "parse: argument for --shuffle-seed must be a whole number from 0 to 18446744073709551615 (error: not "
       "a "
       "whole decimal number)"},
      {{"--shuffle-seed", "18446744073709551616"},
       "parse: argument for --shuffle-seed must be a whole number from 0 to 18446744073709551615 (error: the "
       "number is too large)"},
      {{"--shuffle-seed"}, "parse: the option --shuffle-seed needs an argument"},
      {{"--shuffle=1"}, "parse: the option --shuffle takes no argument"},
  };
  for (const auto& [args, message] : cases) {
    const auto options = parse(args);
    // Stops at the first case that is accepted, because error() may not be read from a result that
    // holds a value.
    ASSERT_FALSE(options.has_value()) << message;
    EXPECT_EQ(options.error(), message);
  }
}

TEST(Options, CountParsing) {
  EXPECT_EQ(parse_count("1"), 1u);
  // Leading zeros do not mean octal: 0064 is 64, not 52.
  EXPECT_EQ(parse_count("0064"), 64u);
  EXPECT_EQ(parse_count("18446744073709551615"), 18446744073709551615u);
  // Zero has an error of its own, apart from text that is no number, which lets --test-threads 0
  // get a separate message.
  EXPECT_EQ(parse_count("0").error(), NumberError::zero);
  EXPECT_EQ(parse_count("").error(), NumberError::empty);
  EXPECT_EQ(parse_count("1.5").error(), NumberError::not_a_number);
  // 2^64 is the first value that no longer fits; the one below it is accepted above.
  EXPECT_EQ(parse_count("18446744073709551616").error(), NumberError::too_large);
}

TEST(Options, HelpListsEveryOptionButTheOldSpelling) {
  const std::string help = help_text("./prog");
  EXPECT_EQ(help.substr(0, help.find('\n')), "Usage: ./prog [OPTIONS] [FILTERS...]");
  // The trailing space in "--test " and "--shuffle " matters: without it, --test-threads and
  // --shuffle-seed would satisfy the search even if the shorter options were missing from the
  // help.
  for (const char* option : {"--exact",
                             "--skip",
                             "--test-threads",
                             "--time-limit SECONDS",
                             "--no-capture",
                             "--show-output",
                             "--list",
                             "--ignored",
                             "--include-ignored",
                             "--test ",
                             "--bench",
                             "-q, --quiet",
                             "--format",
                             "--color",
                             "--logfile",
                             "-h, --help",
                             "--fail-fast",
                             "--shuffle ",
                             "--shuffle-seed N",
                             "--report-time",
                             "--isolate",
                             "QUORL_TEST_FAIL_FAST",
                             "QUORL_TEST_ISOLATE",
                             "QUORL_TEST_SHUFFLE_SEED"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // The parser still accepts this spelling, but the help shows only --no-capture.
  EXPECT_EQ(help.find("--nocapture"), std::string::npos);
}

// The canonical form comes from the same table as the parser: whatever parses comes back
// unchanged through it, aliases, "=" values and filters that look like options included.
TEST(Options, CanonicalArgumentsParseBackToTheSameCommandLine) {
  // --ignored and --include-ignored can stand together here because validate is not run. In
  // --skip=a=b only the first = separates, so the value is a=b. The --list after -- is a filter
  // and has to be written so that it does not come back as an option.
  const std::vector<std::vector<std::string_view>> lines{
      {},
      {"-q", "--nocapture", "-h", "--exact", "--list", "--ignored", "--include-ignored", "--test", "--bench",
       "--show-output"},
      {"--skip", "-x", "--skip=a=b", "--test-threads", "007", "--time-limit", "00.250", "--color", "never",
       "--format=junit", "--logfile", ""},
      {"f1", "-", "--", "--list", "f2"},
      {"--fail-fast", "--shuffle", "--report-time", "--shuffle-seed", "18446744073709551615", "--isolate"},
      {"--shuffle-seed=0"},
  };
  for (const auto& args : lines) {
    const auto line = parse_command_line(args);
    ASSERT_TRUE(line.has_value()) << line.error();
    const std::vector<std::string> written = canonical_arguments(*line);
    // The views point into the strings of written, which therefore has to outlive the second
    // parse.
    const std::vector<std::string_view> views(written.begin(), written.end());
    const auto again = parse_command_line(views);
    ASSERT_TRUE(again.has_value()) << again.error();
    // The parsed command lines are compared, not the texts, since the canonical form may spell the
    // same options differently.
    EXPECT_EQ(*again, *line) << written.size();
  }
}

// --help wins over a bad value wherever it stands; not over an option it cannot read.
TEST(Options, HelpWinsOverABadValueButNotOverAMalformedOption) {
  // Both bad values stand before -h, so the parser can't give up at the first one; it has to read
  // on to learn whether help was asked for.
  const auto help =
      parse_command_line(std::vector<std::string_view>{"--color", "bad", "--test-threads=0", "-h"});
  ASSERT_TRUE(help.has_value()) << help.error();
  EXPECT_TRUE(help->help);
  // Without -h the first bad value in order is reported, here the one for --color.
  EXPECT_EQ(parse({"--color=bad", "--test-threads=0"}).error(),
            "parse: argument for --color must be auto, always, or never (was bad)");
  EXPECT_EQ(parse({"-h", "--nope"}).error(), "parse: unknown option --nope (see --help)");
  // Repeating an option counts as malformed, so it is reported ahead of both the bad value and the
  // request for help.
  EXPECT_EQ(parse({"-h", "--color=bad", "--color=auto"}).error(),
            "parse: the option --color was given more than once");
}

}  // namespace
}  // namespace quorl_test::detail
