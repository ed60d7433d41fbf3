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
with_stdout (Output output, Closed closed = Closed::NEITHER)
{
  RunSetup setup;
  setup.output = output;
  setup.closed = closed;
  return setup;
}

const LostOutputCase LOST_OUTPUT_CASES[] = {
  { "FullDisk", with_stdout (Output::FULL_DISK), NO_SPACE, 1 },
  { "ClosedStdout", with_stdout (Output::CLOSED), BAD_DESCRIPTOR, 1 },
  { "ClosedStdinAndStdout", with_stdout (Output::CLOSED, Closed::STDIN),
    BAD_DESCRIPTOR, 1 },
  // Nothing can be seen on a closed stderr; the status still tells.
  { "AllClosed", with_stdout (Output::CLOSED, Closed::STDIN_AND_STDERR), "",
    1 },
  { "ReaderGone", with_stdout (Output::READER_GONE), "", KILLED_BY_SIGPIPE },
};

// Each case quiet and traced.
using LostOutputTest = TableTest<std::tuple<LostOutputCase, Trace>>;

INSTANTIATE_TEST_SUITE_P (
    Output, LostOutputTest,
    ::testing::Combine (::testing::ValuesIn (LOST_OUTPUT_CASES),
                        ::testing::Values (Trace::QUIET, Trace::TRACED)),
    [] (const ::testing::TestParamInfo<LostOutputTest::ParamType> &info) {
      return std::string (std::get<0> (info.param).name)
             + trace_suffix (std::get<1> (info.param));
    });

TEST_P (LostOutputTest, ReportsTheWriteErrorAndFails)
{
  const auto &[row, trace] = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  expect_run (run_sensorfind (with_trace (trace, { "gpu-thermal" }), row.setup),
              { "", row.err, row.status, calls_probing_up_to (1) });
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
  expect_run (run_sensorfind ({ "--help" }, GetParam ().setup),
              { "", GetParam ().err, GetParam ().status, {} });
}

} // namespace
