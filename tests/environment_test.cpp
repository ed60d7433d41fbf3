// The tool's environment: names pass as bytes whatever the locale, and only
// the tool's own lines reach stdout whatever GLib is told to print.

#include "sensorfind_test.h"

#include <glib.h>

#include <string>
#include <tuple>
#include <utility>

namespace
{

// Names are bytes: the trace shows them as given and as reported, whatever
// the locale, and only the tool's own lines reach stdout, whatever GLib's
// log settings are.
struct EnvironmentCase : NamedRow
{
  RunSetup setup;
  Lines controller_args;
  Lines args;
  std::string out;
  int last_probed_id;
};

using EnvironmentTest = TableTest<EnvironmentCase>;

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

INSTANTIATE_TEST_SUITE_P (
    Environment, EnvironmentTest,
    ::testing::Values (
        EnvironmentCase{ "NoLocaleAtAll",
                         with_env (LOCALE_VARIABLES, {}),
                         ACCENTED_SENSORS,
                         { "-d", "Température" },
                         ACCENTED_TRACE,
                         1 },
        EnvironmentCase{ "CLocale",
                         with_env ({}, { { "LC_ALL", "C" } }),
                         ACCENTED_SENSORS,
                         { "-d", "Température" },
                         ACCENTED_TRACE,
                         1 },
        EnvironmentCase{ "PosixLocaleCjkName",
                         with_env ({}, { { "LC_ALL", "POSIX" } }),
                         { "--sensor=cpu", "--sensor=日本" },
                         { "-d", "日本" },
                         "Converting 日本 to id\n"
                         "Trying sensor_id 0\n"
                         "sensor_id 0 = cpu\n"
                         "Trying sensor_id 1\n"
                         "sensor_id 1 = 日本\n"
                         "Found matching sensor_id 1\n"
                         "1\n",
                         1 },
        // D-Bus carries only UTF-8, so no sensor can have this name.
        EnvironmentCase{ "InvalidUtf8Name",
                         with_env ({}, { { "LC_ALL", "C" } }),
                         { "--sensor=caf\xc3\xa9" },
                         { "-d", "caf\xe9" },
                         "Converting caf\xe9 to id\n"
                         "Trying sensor_id 0\n"
                         "sensor_id 0 = caf\xc3\xa9\n"
                         "Trying sensor_id 1\n"
                         "Failed to get temperature name for id 1 "
                         "(GDBus.Error:com.vorn.TemperatureController.Error."
                         "NoSuchSensor: No sensor has id 1)\n"
                         "-1\n",
                         1 },
        EnvironmentCase{ "AllLibraryDebugMessages",
                         with_env ({}, { { "G_MESSAGES_DEBUG", "all" } }),
                         FIVE_SENSORS,
                         { "gpu-thermal" },
                         "1\n",
                         1 },
        EnvironmentCase{ "GioDebugMessagesTraced",
                         with_env ({}, { { "G_MESSAGES_DEBUG", "GLib-GIO" } }),
                         FIVE_SENSORS,
                         { "-d", "gpu-thermal" },
                         GPU_TRACE,
                         1 }),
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

TEST_P (EnvironmentTest, PrintsNamesAsBytesAndOnlyOwnLines)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (GetParam ().controller_args));
  ToolResult run = run_sensorfind (GetParam ().args, GetParam ().setup);
  EXPECT_EQ (run.out, GetParam ().out);
  EXPECT_TRUE (only_library_log_lines (run.err)) << run.err;
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (GetParam ().last_probed_id));
}

// GLib prints the D-Bus dumps that G_DBUS_DEBUG asks for with g_print, on
// its worker thread: they reach stderr, and stdout keeps the tool's lines.
using DbusDumpTest = TableTest<std::tuple<const char *, bool>>;

INSTANTIATE_TEST_SUITE_P (
    Environment, DbusDumpTest,
    ::testing::Combine (::testing::Values ("message", "all"),
                        ::testing::Bool ()),
    [] (const ::testing::TestParamInfo<DbusDumpTest::ParamType> &info) {
      std::string name = std::get<0> (info.param);
      name[0] = g_ascii_toupper (name[0]);
      return name + (std::get<1> (info.param) ? "Traced" : "Quiet");
    });

TEST_P (DbusDumpTest, GoesToStderr)
{
  const auto &[what, traced] = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (traced_if (traced, { "gpu-thermal" }),
                                   with_env ({}, { { "G_DBUS_DEBUG", what } }));
  EXPECT_EQ (run.out, traced ? GPU_TRACE : "1\n");
  EXPECT_NE (run.err.find ("GDBus-debug:Message:"), std::string::npos)
      << run.err;
  EXPECT_NE (run.err.find ("'GetTemperatureName'"), std::string::npos)
      << run.err;
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (1));
}

} // namespace
