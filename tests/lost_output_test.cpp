// Output that cannot be written: a result that was lost is a failure, not a
// quiet success. A reader that went away ends the tool as it ends any
// filter in a pipeline, by SIGPIPE, with nothing on stderr.

#include "sensorfind_test.h"

#include <string>
#include <tuple>

namespace
{

struct LostOutputCase : NamedRow
{
  RunSetup setup;
  std::string err;
  int status;
};

RunSetup
with_stdout (Output output, bool stdin_closed = false,
             bool stderr_closed = false)
{
  RunSetup setup;
  setup.output = output;
  setup.stdin_closed = stdin_closed;
  setup.stderr_closed = stderr_closed;
  return setup;
}

// Each case quiet and traced.
using LostOutputTest = TableTest<std::tuple<LostOutputCase, bool>>;

INSTANTIATE_TEST_SUITE_P (
    Output, LostOutputTest,
    ::testing::Combine (
        ::testing::Values (
            LostOutputCase{ "FullDisk", with_stdout (Output::FULL_DISK),
                            NO_SPACE, 1 },
            LostOutputCase{ "ClosedStdout", with_stdout (Output::CLOSED),
                            BAD_DESCRIPTOR, 1 },
            LostOutputCase{ "ClosedStdinAndStdout",
                            with_stdout (Output::CLOSED, true), BAD_DESCRIPTOR,
                            1 },
            // Nothing can be seen on a closed stderr; the status still
            // tells.
            LostOutputCase{ "AllClosed",
                            with_stdout (Output::CLOSED, true, true), "", 1 },
            LostOutputCase{ "ReaderGone", with_stdout (Output::READER_GONE), "",
                            KILLED_BY_SIGPIPE }),
        ::testing::Bool ()),
    [] (const ::testing::TestParamInfo<LostOutputTest::ParamType> &info) {
      return std::string (std::get<0> (info.param).name)
             + (std::get<1> (info.param) ? "Traced" : "");
    });

TEST_P (LostOutputTest, ReportsTheWriteErrorAndFails)
{
  const auto &[row, traced] = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run
      = run_sensorfind (traced_if (traced, { "gpu-thermal" }), row.setup);
  EXPECT_EQ (run.err, row.err);
  EXPECT_EQ (run.status, row.status);
  EXPECT_EQ (calls (), calls_probing_up_to (1));
}

} // namespace
