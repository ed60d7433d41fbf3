// Output that cannot be written: a result that was lost is a failure, not a
// quiet success, and the first failed write ends the run there, with no
// further call. A reader that went away ends the tool as it ends any filter
// in a pipeline, by SIGPIPE, with nothing on stderr.

#include "sensorfind_test.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

RunSetup
without_devices (RunSetup setup)
{
  setup.without_devices = true;
  return setup;
}

RunSetup
with_sigpipe (Sigpipe sigpipe, RunSetup setup)
{
  setup.sigpipe = sigpipe;
  return setup;
}

RunSetup
confined (Confinement confinement, RunSetup setup)
{
  setup.confinement = confinement;
  return setup;
}

RunSetup
with_callers_library (RunSetup setup)
{
  setup.callers_library = true;
  return setup;
}

const LostOutputCase LOST_OUTPUT_CASES[] = {
  { "FullDisk", with_stdout (Output::FULL_DISK), NO_SPACE, 1 },
  // A stderr that the caller made buffered loses no message, and what a
  // library would write at exit does not follow it.
  { "FullDiskCallersLibrary",
    with_callers_library (with_stdout (Output::FULL_DISK)), NO_SPACE, 1 },
  // A write past a file size limit fails as any other does, and does not
  // kill the tool by SIGXFSZ.
  { "FileSizeLimit", with_stdout (Output::FILE_AT_SIZE_LIMIT), FILE_TOO_LARGE,
    1 },
  { "ClosedStdout", with_stdout (Output::CLOSED), BAD_DESCRIPTOR, 1 },
  { "ClosedStdinAndStdout", with_stdout (Output::CLOSED, Closed::STDIN),
    BAD_DESCRIPTOR, 1 },
  // Nothing can be seen on a closed stderr; the status still tells.
  { "AllClosed", with_stdout (Output::CLOSED, Closed::STDIN_AND_STDERR), "",
    1 },
  // Without /dev/null the closed slots are still filled: the same failure.
  { "ClosedStdoutNoDevices", without_devices (with_stdout (Output::CLOSED)),
    BAD_DESCRIPTOR, 1 },
  { "AllClosedNoDevices",
    without_devices (with_stdout (Output::CLOSED, Closed::STDIN_AND_STDERR)),
    "", 1 },
  // Nor does a sandbox that refuses to say whether a slot is free, or lets
  // no one list "/".
  { "ClosedStdoutFGetfdRefused",
    confined (Confinement::F_GETFD_REFUSED, with_stdout (Output::CLOSED)),
    BAD_DESCRIPTOR, 1 },
  { "ClosedStdoutRootUnreadable",
    confined (Confinement::ROOT_UNREADABLE, with_stdout (Output::CLOSED)),
    BAD_DESCRIPTOR, 1 },
  { "ReaderGone", with_stdout (Output::READER_GONE), "", KILLED_BY_SIGPIPE },
  // The caller's SIGPIPE, as it left it, changes nothing.
  { "ReaderGoneSigpipeIgnored",
    with_sigpipe (Sigpipe::IGNORED, with_stdout (Output::READER_GONE)), "",
    KILLED_BY_SIGPIPE },
  { "ReaderGoneSigpipeBlocked",
    with_sigpipe (Sigpipe::BLOCKED, with_stdout (Output::READER_GONE)), "",
    KILLED_BY_SIGPIPE },
  // Only SIGPIPE is unblocked: the caller's other blocked signals stay so.
  { "ReaderGoneSigpipeBlockedBesideAPendingSignal",
    with_sigpipe (Sigpipe::BLOCKED_BESIDE_PENDING_SIGUSR1,
                  with_stdout (Output::READER_GONE)),
    "", KILLED_BY_SIGPIPE },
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

// Traced, the first line fails, before the service is asked anything.
TEST_P (LostOutputTest, ReportsTheWriteErrorAndFails)
{
  const auto &[row, trace] = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run
      = run_sensorfind (with_trace (trace, { "gpu-thermal" }), row.setup);
  if (folders_not_hidden (run, row.setup))
    GTEST_SKIP () << CANNOT_HIDE_FOLDERS;
  if (not_confined (run, row.setup))
    GTEST_SKIP () << CANNOT_CONFINE;
  expect_run (run,
              { "", row.err, row.status,
                trace == Trace::TRACED ? Lines{} : calls_probing_up_to (1) });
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
  if (folders_not_hidden (run, GetParam ().setup))
    GTEST_SKIP () << CANNOT_HIDE_FOLDERS;
  if (not_confined (run, GetParam ().setup))
    GTEST_SKIP () << CANNOT_CONFINE;
  expect_run (run, { "", GetParam ().err, GetParam ().status, {} });
}

// A trace line longer than stdio's buffer is written out while it is
// formatted, before the flush: its failure ends the run as a short one's.
using LongTraceLineTest = TableTest<LostOutputCase>;

INSTANTIATE_TEST_SUITE_P (Output, LongTraceLineTest,
                          ::testing::ValuesIn (LOST_OUTPUT_CASES),
                          ::testing::PrintToStringParamName ());

TEST_P (LongTraceLineTest, FailsAsAShortOneDoes)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (
      { "-d", std::string (BUFSIZ * size_t{ 3 }, 'n') }, GetParam ().setup);
  if (folders_not_hidden (run, GetParam ().setup))
    GTEST_SKIP () << CANNOT_HIDE_FOLDERS;
  if (not_confined (run, GetParam ().setup))
    GTEST_SKIP () << CANNOT_CONFINE;
  expect_run (run, { "", GetParam ().err, GetParam ().status, {} });
}

// The reader leaves while the lookup is under way, as head -1 does: the
// next trace line ends the tool by SIGPIPE, and the ids after it are never
// asked for, however the caller left SIGPIPE. The bus connection's worker
// thread is running by then.
using ReaderLeavingTest = TableTest<Sigpipe>;

std::string
sigpipe_name (const ::testing::TestParamInfo<Sigpipe> &info)
{
  switch (info.param)
    {
    case Sigpipe::IGNORED:
      return "SigpipeIgnored";
    case Sigpipe::BLOCKED:
      return "SigpipeBlocked";
    default:
      return "SigpipeDefault";
    }
}

INSTANTIATE_TEST_SUITE_P (Output, ReaderLeavingTest,
                          ::testing::Values (Sigpipe::DEFAULT, Sigpipe::IGNORED,
                                             Sigpipe::BLOCKED),
                          sigpipe_name);

TEST_P (ReaderLeavingTest, MidLookupEndsItAtOnce)
{
  ASSERT_NO_FATAL_FAILURE (
      start_controller ({ "--sensor=cpu", "--sensor=gpu", "--sensor=battery",
                          "--sensor=modem", "--hold-at=2" }));
  TestPipe output;
  RunSetup setup = output.as_stdout ();
  setup.sigpipe = GetParam ();
  RunningCommand tool (tool_command_with ({ "-d", "modem" }), bus_.address (),
                       setup);
  Lines calls_seen = wait_for_calls (4, &tool);
  ASSERT_EQ (calls_seen, calls_probing_up_to (2));
  // Written before the held call was sent.
  EXPECT_EQ (output.take_available (), "Converting modem to id\n"
                                       "Trying sensor_id 0\nsensor_id 0 = cpu\n"
                                       "Trying sensor_id 1\nsensor_id 1 = gpu\n"
                                       "Trying sensor_id 2\n");
  output.close_read_end ();
  controller_->send_signal (SIGUSR1);
  expect_run (tool.finish (), { "", "", KILLED_BY_SIGPIPE, {} });
}

// A stderr whose reader has gone, as when a caller's log reader died: the
// messages are lost, but the status still tells a command-line error from a
// result, and a lost stdout ends the run as it does with stderr read.
RunSetup
with_stderr_reader_gone (Output output = Output::PIPE)
{
  RunSetup setup = with_stdout (output);
  setup.stderr_reader_gone = true;
  return setup;
}

INSTANTIATE_TEST_SUITE_P (
    LostStderr, RunTest,
    ::testing::Values (
        RunCase{ "UnknownOption", FIVE_SENSORS, Args{ "--verbose", "battery" },
                 refused (""), with_stderr_reader_gone () },
        RunCase{ "NoName", FIVE_SENSORS, Args{}, refused (""),
                 with_stderr_reader_gone () },
        RunCase{ "Lookup", FIVE_SENSORS, Args{ "battery" },
                 looked_up ("2\n", calls_probing_up_to (2)),
                 with_stderr_reader_gone () },
        RunCase{ "FullDisk",
                 FIVE_SENSORS,
                 Args{ "battery" },
                 { "", "", 1, calls_probing_up_to (2) },
                 with_stderr_reader_gone (Output::FULL_DISK) },
        RunCase{ "StdoutReaderGone",
                 FIVE_SENSORS,
                 Args{ "battery" },
                 { "", "", KILLED_BY_SIGPIPE, calls_probing_up_to (2) },
                 with_stderr_reader_gone (Output::READER_GONE) }),
    ::testing::PrintToStringParamName ());

RunSetup
with_message_dumps (RunSetup setup)
{
  setup.set_env.emplace_back ("G_DBUS_DEBUG", "message");
  return setup;
}

// A caller's library, which buffers stderr and writes a line there at
// exit: a run that ends well ends through exit(), with the library's line;
// with stderr's reader gone, GLib's dumps are lost as they are unbuffered.
INSTANTIATE_TEST_SUITE_P (
    CallersLibrary, RunTest,
    ::testing::Values (
        RunCase{ "Lookup",
                 FIVE_SENSORS,
                 Args{ "battery" },
                 { "2\n", "the caller's library has run at exit\n", 0,
                   calls_probing_up_to (2) },
                 with_callers_library ({}) },
        RunCase{ "DumpsWithStderrReaderGone", FIVE_SENSORS, Args{ "battery" },
                 looked_up ("2\n", calls_probing_up_to (2)),
                 with_message_dumps (
                     with_callers_library (with_stderr_reader_gone ())) }),
    ::testing::PrintToStringParamName ());

// A stdout that fails for a while and then takes writes again, such as a
// non-blocking pipe that is full, then drained: the first failed write ends
// the run with that write's own error, and nothing after it is written.
TEST_F (SensorfindTest, FailedWriteEndsTheRunEvenIfLaterOnesWouldSucceed)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  TestPipe output;
  output.fill_without_blocking ();
  RunningCommand tool (tool_command_with ({ "-d", "gpu-thermal" }),
                       bus_.address (), output.as_stdout ());
  // Drained once the tool has ended, or has gone on to ask the service.
  run_until ([&] { return tool.finished () || controller_->has_line (); },
             Clock::now () + RUN_TIMEOUT);
  std::string out = output.take_available ();
  ToolResult run = tool.finish ();
  run.out = out + output.take_available ();
  expect_run (run, { "", WRITE_FAILED + g_strerror (EAGAIN) + "\n", 1, {} });
}

} // namespace
