// The stand-in controller on the harness's bus: it leaves with its bus, and
// its record of a test's calls never holds up a lookup.

#include "sensorfind_test.h"

namespace
{

TEST_F (SensorfindTest, StandInLeavesWithItsBus)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  bus_.stop ();
  EXPECT_TRUE (controller_->exits_before (Clock::now () + START_TIMEOUT));
}

// The stand-in's record of a test's calls outgrows a pipe, and every call
// is still answered at once.
TEST_F (SensorfindTest, ThousandCallsInOneTestAllAnswered)
{
  ASSERT_NO_FATAL_FAILURE (start_controller ({ "--count=150" }));
  Lines expected_calls;
  for (int lookup = 0; lookup < 10; lookup++)
    {
      ToolResult run = run_sensorfind ({ "-d", "absent" });
      EXPECT_EQ (run.out, trace_of_hundred_probes ("absent"))
          << "lookup " << lookup;
      EXPECT_EQ (run.err, "");
      EXPECT_EQ (run.status, 0);
      Lines calls = calls_probing_up_to (99);
      expected_calls.insert (expected_calls.end (), calls.begin (),
                             calls.end ());
    }
  EXPECT_EQ (calls (), expected_calls);
}

} // namespace
