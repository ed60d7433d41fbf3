// The tool's environment: names pass as bytes whatever the locale, and only
// the tool's own lines reach stdout whatever GLib is told to print.

#include "sensorfind_test.h"

#include <glib.h>

#include <string>
#include <tuple>
#include <utility>

namespace
{

RunSetup
with_env (Lines unset, std::vector<std::pair<std::string, std::string>> set)
{
  RunSetup setup;
  setup.unset_env = std::move (unset);
  setup.set_env = std::move (set);
  return setup;
}

const Lines LOCALE_VARIABLES
    = { "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG", "LANGUAGE" };

// Names are bytes: the trace shows them as given and as reported, whatever
// the locale.
INSTANTIATE_TEST_SUITE_P (
    Environment, RunTest,
    ::testing::Values (
        RunCase{ "NoLocaleAtAll", ACCENTED_SENSORS, Args{ "-d", "Température" },
                 looked_up (ACCENTED_TRACE, calls_probing_up_to (1)),
                 with_env (LOCALE_VARIABLES, {}) },
        RunCase{ "CLocale", ACCENTED_SENSORS, Args{ "-d", "Température" },
                 looked_up (ACCENTED_TRACE, calls_probing_up_to (1)),
                 with_env ({}, { { "LC_ALL", "C" } }) },
        RunCase{ "PosixLocaleCjkName",
                 { "--sensor=cpu", "--sensor=日本" },
                 Args{ "-d", "日本" },
                 looked_up ("Converting 日本 to id\n"
                            "Trying sensor_id 0\n"
                            "sensor_id 0 = cpu\n"
                            "Trying sensor_id 1\n"
                            "sensor_id 1 = 日本\n"
                            "Found matching sensor_id 1\n"
                            "1\n",
                            calls_probing_up_to (1)),
                 with_env ({}, { { "LC_ALL", "POSIX" } }) },
        // D-Bus carries only UTF-8, so no sensor can have this name.
        RunCase{ "InvalidUtf8Name",
                 { "--sensor=caf\xc3\xa9" },
                 Args{ "-d", "caf\xe9" },
                 looked_up ("Converting caf\xe9 to id\n"
                            "Trying sensor_id 0\n"
                            "sensor_id 0 = caf\xc3\xa9\n"
                            "Trying sensor_id 1\n"
                            "Failed to get temperature name for id 1 "
                            "(GDBus.Error:com.vorn.TemperatureController.Error."
                            "NoSuchSensor: No sensor has id 1)\n"
                            "-1\n",
                            calls_probing_up_to (1)),
                 with_env ({}, { { "LC_ALL", "C" } }) }),
    ::testing::PrintToStringParamName ());

// The library's own log lines, if it writes any, go to stderr.
bool
only_library_log_lines (const std::string &err)
{
  g_auto (GStrv) lines = g_strsplit (err.c_str (), "\n", 0);
  for (char **line = lines; *line != nullptr; line++)
    if (**line != '\0' && !g_str_has_prefix (*line, "(sensorfind")
        && !g_str_has_prefix (*line, "(process:"))
      return false;
  return true;
}

// Only the tool's own lines reach stdout, whatever GLib's log settings
// are; what GLib logs on stderr, when asked to, is its own.
struct LibraryLogCase : NamedRow
{
  const char *messages_debug;
  Trace trace;
};

using LibraryLogTest = TableTest<LibraryLogCase>;

INSTANTIATE_TEST_SUITE_P (
    Environment, LibraryLogTest,
    ::testing::Values (
        LibraryLogCase{ "AllLibraryDebugMessages", "all", Trace::QUIET },
        LibraryLogCase{ "GioDebugMessagesTraced", "GLib-GIO", Trace::TRACED }),
    ::testing::PrintToStringParamName ());

TEST_P (LibraryLogTest, GoesToStderrOnly)
{
  const LibraryLogCase &row = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (
      with_trace (row.trace, { "gpu-thermal" }),
      with_env ({}, { { "G_MESSAGES_DEBUG", row.messages_debug } }));
  EXPECT_EQ (run.out, row.trace == Trace::TRACED ? GPU_TRACE : "1\n");
  EXPECT_TRUE (only_library_log_lines (run.err)) << run.err;
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (1));
}

// GLib prints the D-Bus dumps that G_DBUS_DEBUG asks for with g_print, on
// its worker thread: they reach stderr, and stdout keeps the tool's lines.
using DbusDumpTest = TableTest<std::tuple<const char *, Trace>>;

INSTANTIATE_TEST_SUITE_P (
    Environment, DbusDumpTest,
    ::testing::Combine (::testing::Values ("message", "all"),
                        ::testing::Values (Trace::QUIET, Trace::TRACED)),
    [] (const ::testing::TestParamInfo<DbusDumpTest::ParamType> &info) {
      std::string name = std::get<0> (info.param);
      name[0] = g_ascii_toupper (name[0]);
      return name
             + (std::get<1> (info.param) == Trace::TRACED ? "Traced" : "Quiet");
    });

TEST_P (DbusDumpTest, GoesToStderr)
{
  const auto &[what, trace] = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (with_trace (trace, { "gpu-thermal" }),
                                   with_env ({}, { { "G_DBUS_DEBUG", what } }));
  EXPECT_EQ (run.out, trace == Trace::TRACED ? GPU_TRACE : "1\n");
  EXPECT_NE (run.err.find ("GDBus-debug:Message:"), std::string::npos)
      << run.err;
  EXPECT_NE (run.err.find ("'GetTemperatureName'"), std::string::npos)
      << run.err;
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (1));
}

} // namespace
