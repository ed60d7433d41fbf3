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
// lookup at the timeout, not before and not much after. Plain TEST_Fs, not
// a table: GoogleTest lists a table's cases after every plain one.
class CallTimeoutTest : public SensorfindTest
{
protected:
  // Looks up gpu-thermal, whose reply the controller holds as told.
  void
  expect_lookup (const Lines &hold, const Expected &expected,
                 std::chrono::seconds took_at_least,
                 std::chrono::seconds took_less_than)
  {
    Lines controller_args = { "--sensor=cpu-thermal", "--sensor=gpu-thermal" };
    controller_args.insert (controller_args.end (), hold.begin (), hold.end ());
    ASSERT_NO_FATAL_FAILURE (start_controller (controller_args));
    ToolResult run = run_sensorfind ({ "-d", "gpu-thermal" });
    expect_run (run, expected);
    EXPECT_GE (run.took, took_at_least);
    EXPECT_LT (run.took, took_less_than);
  }
};

TEST_F (CallTimeoutTest, ReplyFiveSecondsLateCounts)
{
  expect_lookup ({ "--hold-at=1", "--hold-for=5000" },
                 looked_up (GPU_TRACE, calls_probing_up_to (1)),
                 std::chrono::seconds (5), std::chrono::seconds (20));
}

TEST_F (CallTimeoutTest, UnansweredCallTimesOut)
{
  expect_lookup ({ "--hold-at=1" },
                 looked_up ("Converting gpu-thermal to id\n"
                            "Trying sensor_id 0\n"
                            "sensor_id 0 = cpu-thermal\n"
                            "Trying sensor_id 1\n"
                            "Failed to get temperature name for id 1 "
                            "(Timeout was reached)\n"
                            "-1\n",
                            calls_probing_up_to (1)),
                 // Room for valgrind or an emulator on a busy machine.
                 std::chrono::seconds (25), std::chrono::seconds (40));
}

} // namespace
