// Lookups: the result and trace for each kind of name, the calls made in
// order, and how the search ends when the service or the bus fails it.

#include "sensorfind_test.h"

#include <chrono>
#include <string>

namespace
{

// A reply whose body is not one string ends the search, even though the
// wanted name is reported by a later id.
RunCase
odd_reply (const char *name, const char *body)
{
  return { name,
           { "--sensor=cpu", "--sensor=gpu", "--sensor=gpu",
             std::string ("--odd-reply=1=") + body },
           Args{ "-d", "gpu" },
           looked_up (ODD_REPLY_TRACE, calls_probing_up_to (1)) };
}

// A lookup of a name that none of the five sensors has: all five asked for,
// then the call for id 5 fails.
Expected
not_among_five (std::string out)
{
  return looked_up (std::move (out), calls_probing_up_to (5));
}

INSTANTIATE_TEST_SUITE_P (
    Lookup, RunTest,
    ::testing::Values (
        RunCase{ "MatchAtIdZeroTraced", FIVE_SENSORS,
                 Args{ "-d", "cpu-thermal" },
                 looked_up ("Converting cpu-thermal to id\n"
                            "Trying sensor_id 0\n"
                            "sensor_id 0 = cpu-thermal\n"
                            "Found matching sensor_id 0\n"
                            "0\n",
                            calls_probing_up_to (0)) },
        RunCase{ "MatchAtIdOneTraced", FIVE_SENSORS,
                 Args{ "--debug-all", "gpu-thermal" },
                 looked_up (GPU_TRACE, calls_probing_up_to (1)) },
        RunCase{ "MatchQuiet", FIVE_SENSORS, Args{ "battery" },
                 looked_up ("2\n", calls_probing_up_to (2)) },
        RunCase{ "MatchAtLastKnownId", FIVE_SENSORS, Args{ "modem" },
                 looked_up ("4\n", calls_probing_up_to (4)) },
        RunCase{ "NoMatchTraced", FIVE_SENSORS, Args{ "-d", "fan" },
                 not_among_five ("Converting fan to id\n"
                                 "Trying sensor_id 0\n"
                                 "sensor_id 0 = cpu-thermal\n"
                                 "Trying sensor_id 1\n"
                                 "sensor_id 1 = gpu-thermal\n"
                                 "Trying sensor_id 2\n"
                                 "sensor_id 2 = battery\n"
                                 "Trying sensor_id 3\n"
                                 "sensor_id 3 = ambient\n"
                                 "Trying sensor_id 4\n"
                                 "sensor_id 4 = modem\n"
                                 + NO_MATCH_AMONG_FIVE) },
        RunCase{ "CaseDiffers", FIVE_SENSORS, Args{ "Battery" },
                 not_among_five ("-1\n") },
        RunCase{ "TrailingBlank", FIVE_SENSORS, Args{ "battery " },
                 not_among_five ("-1\n") },
        RunCase{ "LeadingBlank", FIVE_SENSORS, Args{ " battery" },
                 not_among_five ("-1\n") },
        RunCase{ "PrefixOfName", FIVE_SENSORS, Args{ "batt" },
                 not_among_five ("-1\n") },
        RunCase{ "NameExtended", FIVE_SENSORS, Args{ "battery2" },
                 not_among_five ("-1\n") },
        RunCase{ "LowestOfDuplicates",
                 { "--sensor=cpu", "--sensor=dup", "--sensor=dup" },
                 Args{ "dup" },
                 looked_up ("1\n", calls_probing_up_to (1)) },
        RunCase{ "EmptyName",
                 { "--sensor=cpu", "--sensor=", "--sensor=gpu" },
                 Args{ "" },
                 looked_up ("1\n", calls_probing_up_to (1)) },
        RunCase{ "Utf8NameTraced", ACCENTED_SENSORS,
                 Args{ "-d", "Température" },
                 looked_up (ACCENTED_TRACE, calls_probing_up_to (1)) },
        // Names are text, not formats, and are never cut short.
        RunCase{ "PercentSignsTraced",
                 { "--sensor=%d", "--sensor=%s%n" },
                 Args{ "-d", "%s%n" },
                 looked_up ("Converting %s%n to id\n"
                            "Trying sensor_id 0\nsensor_id 0 = %d\n"
                            "Trying sensor_id 1\nsensor_id 1 = %s%n\n"
                            "Found matching sensor_id 1\n1\n",
                            calls_probing_up_to (1)) },
        RunCase{ "LongNameTracedWhole",
                 { "--sensor=" + std::string (300, 'x') },
                 Args{ "-d", std::string (300, 'x') },
                 looked_up ("Converting " + std::string (300, 'x')
                                + " to id\nTrying sensor_id 0\nsensor_id 0 = "
                                + std::string (300, 'x')
                                + "\nFound matching sensor_id 0\n0\n",
                            calls_probing_up_to (0)) },
        RunCase{ "MatchAtLastProbedId",
                 { "--count=150" },
                 Args{ "sensor-99" },
                 looked_up ("99\n", calls_probing_up_to (99)) },
        RunCase{ "NameBeyondProbedIds",
                 { "--count=150" },
                 Args{ "sensor-100" },
                 looked_up ("-1\n", calls_probing_up_to (99)) },
        RunCase{ "TracesAllHundredProbesAndNoMore",
                 { "--count=150" },
                 Args{ "-d", "absent" },
                 looked_up (trace_of_hundred_probes ("absent"),
                            calls_probing_up_to (99)) },
        odd_reply ("OddReplyInteger", "(42,)"),
        odd_reply ("OddReplyTwoStrings", "('gpu', 'gpu')"),
        odd_reply ("OddReplyNoValue", "()"),
        odd_reply ("OddReplyVariant", "(<'gpu'>,)"),
        odd_reply ("OddReplyObjectPath", "(objectpath '/gpu',)"),
        odd_reply ("OddReplyStringArray", "(['gpu'],)"),
        RunCase{ "ServiceLeavingMidSearchEndsIt",
                 { "--sensor=cpu", "--sensor=gpu", "--sensor=battery",
                   "--sensor=modem", "--vanish-at=2" },
                 Args{ "-d", "modem" },
                 looked_up (SERVICE_LEFT_TRACE, calls_probing_up_to (2)) },
        // On the bus, but without the service's name: nothing reaches it.
        RunCase{ "ServiceAbsentFromBus",
                 { "--unowned", "--sensor=gpu-thermal" },
                 Args{ "-d", "gpu-thermal" },
                 looked_up (SERVICE_UNKNOWN_TRACE, {}) }),
    ::testing::PrintToStringParamName ());

TEST_F (SensorfindTest, BusUnreachable)
{
  for (const char *flag : { "-d", "--debug-all" })
    expect_run (run_tool ({ flag, "cpu" }, bus_.unused_address ()),
                looked_up (NO_BUS_TRACE, {}));
  expect_run (run_tool ({ "cpu" }, bus_.unused_address ()),
              looked_up ("-1\n", {}));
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

  Lines held_calls = wait_for_calls (3);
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
