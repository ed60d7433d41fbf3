// Lookups: the result and trace for each kind of name, the calls made in
// order, and how the search ends when the service or the bus fails it.

#include "sensorfind_test.h"

#include <string>

namespace
{

// Lookups that reach the controller: the result line is printed, status 0.
struct LookupCase : NamedRow
{
  Lines controller_args;
  Lines args;
  std::string out;
  int last_probed_id;
};

using LookupTest = TableTest<LookupCase>;

INSTANTIATE_TEST_SUITE_P (
    Lookup, LookupTest,
    ::testing::Values (
        LookupCase{ "MatchAtIdZeroTraced",
                    FIVE_SENSORS,
                    { "-d", "cpu-thermal" },
                    "Converting cpu-thermal to id\n"
                    "Trying sensor_id 0\n"
                    "sensor_id 0 = cpu-thermal\n"
                    "Found matching sensor_id 0\n"
                    "0\n",
                    0 },
        LookupCase{ "MatchAtIdOneTraced",
                    FIVE_SENSORS,
                    { "--debug-all", "gpu-thermal" },
                    GPU_TRACE,
                    1 },
        LookupCase{ "SwitchAfterName",
                    FIVE_SENSORS,
                    { "gpu-thermal", "-d" },
                    GPU_TRACE,
                    1 },
        LookupCase{ "MatchQuiet", FIVE_SENSORS, { "battery" }, "2\n", 2 },
        LookupCase{ "MatchAtLastKnownId", FIVE_SENSORS, { "modem" }, "4\n", 4 },
        LookupCase{ "NoMatchTraced",
                    FIVE_SENSORS,
                    { "-d", "fan" },
                    "Converting fan to id\n"
                    "Trying sensor_id 0\nsensor_id 0 = cpu-thermal\n"
                    "Trying sensor_id 1\nsensor_id 1 = gpu-thermal\n"
                    "Trying sensor_id 2\nsensor_id 2 = battery\n"
                    "Trying sensor_id 3\nsensor_id 3 = ambient\n"
                    "Trying sensor_id 4\nsensor_id 4 = modem\n"
                        + NO_MATCH_AMONG_FIVE,
                    5 },
        LookupCase{ "CaseDiffers", FIVE_SENSORS, { "Battery" }, "-1\n", 5 },
        LookupCase{ "TrailingBlank", FIVE_SENSORS, { "battery " }, "-1\n", 5 },
        LookupCase{ "LeadingBlank", FIVE_SENSORS, { " battery" }, "-1\n", 5 },
        LookupCase{ "PrefixOfName", FIVE_SENSORS, { "batt" }, "-1\n", 5 },
        LookupCase{ "NameExtended", FIVE_SENSORS, { "battery2" }, "-1\n", 5 },
        LookupCase{ "LowestOfDuplicates",
                    { "--sensor=cpu", "--sensor=dup", "--sensor=dup" },
                    { "dup" },
                    "1\n",
                    1 },
        LookupCase{ "EmptyName",
                    { "--sensor=cpu", "--sensor=", "--sensor=gpu" },
                    { "" },
                    "1\n",
                    1 },
        LookupCase{ "Utf8NameTraced",
                    ACCENTED_SENSORS,
                    { "-d", "Température" },
                    ACCENTED_TRACE,
                    1 },
        LookupCase{ "DashNameAfterTerminator",
                    { "--sensor=cpu", "--sensor=-d" },
                    { "--", "-d" },
                    "1\n",
                    1 },
        LookupCase{ "SwitchValueLookalikeAfterTerminator",
                    { "--sensor=--debug-all=no" },
                    { "-d", "--", "--debug-all=no" },
                    "Converting --debug-all=no to id\n"
                    "Trying sensor_id 0\n"
                    "sensor_id 0 = --debug-all=no\n"
                    "Found matching sensor_id 0\n"
                    "0\n",
                    0 },
        LookupCase{ "TerminatorAsName",
                    { "--sensor=cpu", "--sensor=--" },
                    { "--", "--" },
                    "1\n",
                    1 },
        LookupCase{ "MatchAtLastProbedId",
                    { "--count=150" },
                    { "sensor-99" },
                    "99\n",
                    99 },
        LookupCase{ "NameBeyondProbedIds",
                    { "--count=150" },
                    { "sensor-100" },
                    "-1\n",
                    99 }),
    ::testing::PrintToStringParamName ());

TEST_P (LookupTest, PrintsResultAndProbesInOrder)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (GetParam ().controller_args));
  ToolResult run = run_sensorfind (GetParam ().args);
  EXPECT_EQ (run.out, GetParam ().out);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (GetParam ().last_probed_id));
}

TEST_F (SensorfindTest, TracesAllHundredProbesAndNoMore)
{
  ASSERT_NO_FATAL_FAILURE (start_controller ({ "--count=150" }));
  ToolResult run = run_sensorfind ({ "-d", "absent" });
  EXPECT_EQ (run.out, trace_of_hundred_probes ("absent"));
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (99));
}

// A reply whose body is not one string ends the search, even though the
// wanted name is reported by a later id.
struct OddReplyCase : NamedRow
{
  const char *body;
};

using OddReplyTest = TableTest<OddReplyCase>;

INSTANTIATE_TEST_SUITE_P (
    Lookup, OddReplyTest,
    ::testing::Values (OddReplyCase{ "Integer", "(42,)" },
                       OddReplyCase{ "TwoStrings", "('gpu', 'gpu')" },
                       OddReplyCase{ "NoValue", "()" },
                       OddReplyCase{ "Variant", "(<'gpu'>,)" },
                       OddReplyCase{ "ObjectPath", "(objectpath '/gpu',)" },
                       OddReplyCase{ "StringArray", "(['gpu'],)" }),
    ::testing::PrintToStringParamName ());

TEST_P (OddReplyTest, EndsSearchWithoutMatch)
{
  ASSERT_NO_FATAL_FAILURE (
      start_controller ({ "--sensor=cpu", "--sensor=gpu", "--sensor=gpu",
                          std::string ("--odd-reply=1=") + GetParam ().body }));
  ToolResult run = run_sensorfind ({ "-d", "gpu" });
  EXPECT_EQ (run.out, ODD_REPLY_TRACE);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (1));
}

TEST_F (SensorfindTest, ServiceLeavingMidSearchEndsIt)
{
  ASSERT_NO_FATAL_FAILURE (
      start_controller ({ "--sensor=cpu", "--sensor=gpu", "--sensor=battery",
                          "--sensor=modem", "--vanish-at=2" }));
  ToolResult run = run_sensorfind ({ "-d", "modem" });
  EXPECT_EQ (run.out, SERVICE_LEFT_TRACE);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (2));
}

TEST_F (SensorfindTest, ServiceAbsentFromBus)
{
  ASSERT_NO_FATAL_FAILURE (start_controller ({ "--unowned", "--sensor=cpu" }));
  ToolResult run = run_sensorfind ({ "-d", "cpu" });
  EXPECT_EQ (run.out, SERVICE_UNKNOWN_TRACE);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), Lines{});
}

TEST_F (SensorfindTest, BusUnreachable)
{
  for (const char *flag : { "-d", "--debug-all" })
    {
      ToolResult run = run_tool ({ flag, "cpu" }, bus_.unused_address ());
      EXPECT_EQ (run.out, NO_BUS_TRACE);
      EXPECT_EQ (run.err, "");
      EXPECT_EQ (run.status, 0);
    }
  ToolResult quiet = run_tool ({ "cpu" }, bus_.unused_address ());
  EXPECT_EQ (quiet.out, "-1\n");
  EXPECT_EQ (quiet.err, "");
  EXPECT_EQ (quiet.status, 0);
}

// The trace reaches its reader line by line as the lookup goes, so that a
// lookup cut short, as by timeout(1), still shows where it waited.
TEST_F (SensorfindTest, TraceArrivesWhileTheLookupWaits)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (
      { "--sensor=cpu-thermal", "--sensor=gpu-thermal", "--hold-at=1" }));
  // A launcher's log is of no use here: the tool is stopped, not ended.
  Lines command = { "env", "TEST_LAUNCHER_LOG=/dev/null" };
  command.insert (command.end (), tool_command ().begin (),
                  tool_command ().end ());
  command.insert (command.end (), { "-d", "gpu-thermal" });
  Helper tool (command, bus_.address ());

  Lines held_calls;
  for (int i = 0; i < 3; i++)
    held_calls.push_back (controller_->read_line (Clock::now () + RUN_TIMEOUT));
  ASSERT_EQ (held_calls, calls_probing_up_to (1));
  // Written before the held call was sent: they must be there now, well
  // before the call's 25 s timeout would end the run and flush anything
  // left in a buffer.
  const auto deadline = Clock::now () + std::chrono::seconds (10);
  Lines trace;
  for (int i = 0; i < 4; i++)
    trace.push_back (tool.read_line (deadline));
  EXPECT_EQ (trace,
             (Lines{ "Converting gpu-thermal to id", "Trying sensor_id 0",
                     "sensor_id 0 = cpu-thermal", "Trying sensor_id 1" }));
  // Still waiting for the reply that never comes.
  EXPECT_FALSE (tool.exits_before (Clock::now ()));
}

} // namespace
