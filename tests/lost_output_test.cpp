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

const LostOutputCase LOST_OUTPUT_CASES[] = {
  { "FullDisk", with_stdout (Output::FULL_DISK), NO_SPACE, 1 },
  { "ClosedStdout", with_stdout (Output::CLOSED), BAD_DESCRIPTOR, 1 },
  { "ClosedStdinAndStdout", with_stdout (Output::CLOSED, true), BAD_DESCRIPTOR,
    1 },
  // Nothing can be seen on a closed stderr; the status still tells.
  { "AllClosed", with_stdout (Output::CLOSED, true, true), "", 1 },
  { "ReaderGone", with_stdout (Output::READER_GONE), "", KILLED_BY_SIGPIPE },
};

// Each case quiet and traced.
using LostOutputTest = TableTest<std::tuple<LostOutputCase, bool>>;

INSTANTIATE_TEST_SUITE_P (
    Output, LostOutputTest,
    ::testing::Combine (::testing::ValuesIn (LOST_OUTPUT_CASES),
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

// The help, which GLib writes while it parses the options, fails the same
// way.
using LostHelpTest = TableTest<LostOutputCase>;

INSTANTIATE_TEST_SUITE_P (Output, LostHelpTest,
                          ::testing::ValuesIn (LOST_OUTPUT_CASES),
                          ::testing::PrintToStringParamName ());

TEST_P (LostHelpTest, ReportsTheWriteErrorAndFails)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind ({ "--help" }, GetParam ().setup);
  EXPECT_EQ (run.err, GetParam ().err);
  EXPECT_EQ (run.status, GetParam ().status);
  EXPECT_EQ (calls (), Lines{});
}

} // namespace
