// The command line: what is a usage error, and where help goes. Neither
// looks anything up.

#include "sensorfind_test.h"

namespace
{

struct UsageErrorCase : NamedRow
{
  Lines args;
  std::string err;
};

using UsageErrorTest = TableTest<UsageErrorCase>;

INSTANTIATE_TEST_SUITE_P (
    CommandLine, UsageErrorTest,
    ::testing::Values (
        UsageErrorCase{ "NoArguments", {}, HELP_ON_ERROR },
        UsageErrorCase{ "OnlyTheSwitch", { "-d" }, HELP_ON_ERROR },
        UsageErrorCase{
            "TwoNames", { "cpu-thermal", "battery" }, HELP_ON_ERROR },
        UsageErrorCase{ "TwoNamesAroundTerminator",
                        { "cpu-thermal", "--", "-d" },
                        HELP_ON_ERROR },
        UsageErrorCase{ "OnlyTerminator", { "--" }, HELP_ON_ERROR },
        UsageErrorCase{ "UnknownLongOption",
                        { "--verbose", "cpu-thermal" },
                        "Unknown option --verbose\n" + TRY_HELP },
        UsageErrorCase{ "UnknownShortOption",
                        { "cpu-thermal", "-x" },
                        "Unknown option -x\n" + TRY_HELP },
        UsageErrorCase{ "ValueOnShortSwitch",
                        { "-d=yes", "cpu-thermal" },
                        "Unknown option -d=yes\n" + TRY_HELP },
        UsageErrorCase{ "ValueOnLongSwitch",
                        { "--debug-all=yes", "cpu-thermal" },
                        "Option --debug-all takes no value\n" + TRY_HELP },
        UsageErrorCase{ "NoOnLongSwitch",
                        { "cpu-thermal", "--debug-all=no" },
                        "Option --debug-all takes no value\n" + TRY_HELP },
        UsageErrorCase{ "EmptyValueOnLongSwitch",
                        { "--debug-all=", "cpu-thermal" },
                        "Option --debug-all takes no value\n" + TRY_HELP }),
    ::testing::PrintToStringParamName ());

TEST_P (UsageErrorTest, ReportsOnStderrAndLooksNothingUp)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (GetParam ().args);
  EXPECT_EQ (run.out, "");
  EXPECT_EQ (run.err, GetParam ().err);
  EXPECT_EQ (run.status, 1);
  EXPECT_EQ (calls (), Lines{});
}

struct HelpCase : NamedRow
{
  Lines args;
};

using HelpTest = TableTest<HelpCase>;

INSTANTIATE_TEST_SUITE_P (
    CommandLine, HelpTest,
    ::testing::Values (HelpCase{ "ShortOption", { "-h" } },
                       HelpCase{ "LongOption", { "--help" } },
                       HelpCase{ "QuestionMark", { "-?" } },
                       HelpCase{ "AfterName", { "cpu-thermal", "--help" } }),
    ::testing::PrintToStringParamName ());

TEST_P (HelpTest, PrintsHelpOnStdoutAndLooksNothingUp)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (GetParam ().args);
  EXPECT_EQ (run.out, HELP);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), Lines{});
}

} // namespace
