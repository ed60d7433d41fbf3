// The call timeout. Its cases take 25 s: the driver is linked with this
// file first, so that CTest, which runs the cases in the driver's order
// when it knows nothing of their cost, starts them first and runs the rest
// beside them.

#include "sensorfind_test.h"

#include <chrono>

namespace
{

// A call has the bus library's default timeout, 25 s: a reply that comes
// a few seconds late still counts, and a call never answered ends the
// lookup at the timeout, not before and not half a second after. Timed from the
// held call's arrival at the controller to the trace line that tells how
// the call ended, which leaves out the start and end of a tool under
// valgrind or an emulator. Plain TEST_Fs, not a table: GoogleTest lists a
// table's cases after every plain one.
class CallTimeoutTest : public SensorfindTest
{
protected:
  // Looks up gpu-thermal, whose reply the controller holds as told, and
  // times the hold until the trace line that begins with ended_by.
  void
  expect_lookup (const Lines &hold, const std::string &out,
                 const std::string &ended_by,
                 std::chrono::milliseconds held_at_least,
                 std::chrono::milliseconds held_less_than)
  {
    Lines controller_args = { "--sensor=cpu-thermal", "--sensor=gpu-thermal" };
    controller_args.insert (controller_args.end (), hold.begin (), hold.end ());
    ASSERT_NO_FATAL_FAILURE (start_controller (controller_args));
    TestPipe output;
    RunningCommand tool (tool_command_with ({ "-d", "gpu-thermal" }),
                         bus_.address (), output.as_stdout ());
    Lines calls_seen = wait_for_calls (3, &tool);
    auto held_from = Clock::now ();
    output.read_until ("\n" + ended_by, Clock::now () + RUN_TIMEOUT);
    auto held_for = Clock::now () - held_from;
    ToolResult run = tool.finish ();
    run.out = output.take_available ();
    // The calls were taken and checked here.
    EXPECT_EQ (calls_seen, calls_probing_up_to (1));
    expect_run (run, looked_up (out, {}));
    const auto held_ms
        = std::chrono::duration_cast<std::chrono::milliseconds> (held_for)
              .count ();
    EXPECT_GE (held_ms, held_at_least.count ()) << "ms that the call was held";
    EXPECT_LT (held_ms, held_less_than.count ()) << "ms that the call was held";
  }
};

TEST_F (CallTimeoutTest, ReplyFiveSecondsLateCounts)
{
  expect_lookup ({ "--hold-at=1", "--hold-for=5000" }, GPU_TRACE,
                 "sensor_id 1 = ", std::chrono::milliseconds (4900),
                 std::chrono::milliseconds (6000));
}

TEST_F (CallTimeoutTest, UnansweredCallTimesOut)
{
  // The timeout runs from the sending of the call, a little before it
  // arrives.
  expect_lookup ({ "--hold-at=1" },
                 "Converting gpu-thermal to id\n"
                 "Trying sensor_id 0\n"
                 "sensor_id 0 = cpu-thermal\n"
                 "Trying sensor_id 1\n"
                     + failed_call_line (1, "Timeout was reached") + "-1\n",
                 "Failed to get ", std::chrono::milliseconds (24500),
                 std::chrono::milliseconds (25500));
}

} // namespace
