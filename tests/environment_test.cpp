// The tool's environment: names pass as bytes whatever the locale, and only
// the tool's own lines reach stdout whatever GLib is told to print.

#include "sensorfind_test.h"

#include <cstdlib>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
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
                                + no_such_sensor_line (1) + "-1\n",
                            calls_probing_up_to (1)),
                 with_env ({}, { { "LC_ALL", "C" } }) }),
    ::testing::PrintToStringParamName ());

RunSetup
with_charset (const char *charset, RunSetup setup = {})
{
  setup.set_env.emplace_back ("CHARSET", charset);
  return setup;
}

RunSetup
on (Output output, RunSetup setup)
{
  setup.output = output;
  return setup;
}

RunSetup
without_bus (RunSetup setup)
{
  setup.set_env.emplace_back ("DBUS_SYSTEM_BUS_ADDRESS",
                              "unix:path=/nonexistent");
  return setup;
}

RunSetup
without_charset_modules (RunSetup setup)
{
  setup.without_charset_modules = true;
  return setup;
}

// GLib takes the charset that its CHARSET variable names before the
// locale's. One that cannot be converted, unknown or without its module,
// once hung the help on a full disk, aborted a failed connection and lost
// a failed write's reason: it is dropped, and every run ends as it does
// without it. One that converts is kept, and a name with "UTF-8" in it is
// UTF-8 to GLib, as it is.
INSTANTIATE_TEST_SUITE_P (
    CharsetVariable, RunTest,
    ::testing::Values (
        RunCase{ "UnknownLookup", FIVE_SENSORS, Args{ "cpu-thermal" },
                 looked_up ("0\n", calls_probing_up_to (0)),
                 with_charset ("bogus") },
        RunCase{ "UnknownWithoutBus", FIVE_SENSORS, Args{ "-d", "cpu" },
                 looked_up (NO_BUS_TRACE, {}),
                 without_bus (with_charset ("bogus")) },
        RunCase{ "UnknownWithoutBusInCLocale", FIVE_SENSORS,
                 Args{ "-d", "cpu" }, looked_up (NO_BUS_TRACE, {}),
                 without_bus (in_c_locale (with_charset ("bogus"))) },
        RunCase{ "UnknownTracedOnFullDisk",
                 FIVE_SENSORS,
                 Args{ "-d", "gpu-thermal" },
                 { "", NO_SPACE, 1, {} },
                 on (Output::FULL_DISK, with_charset ("bogus")) },
        RunCase{ "UnknownHelpOnFullDisk", FIVE_SENSORS, Args{ "--help" },
                 refused (NO_SPACE),
                 on (Output::FULL_DISK, with_charset ("bogus")) },
        RunCase{ "UnknownHelp", FIVE_SENSORS, Args{ "--help" }, HELP_PRINTED,
                 with_charset ("bogus") },
        RunCase{ "UnknownNoName", FIVE_SENSORS, Args{}, refused (HELP_ON_ERROR),
                 with_charset ("bogus") },
        RunCase{ "UnknownHelpInCLocale",
                 FIVE_SENSORS,
                 Args{ "--help" },
                 { HELP_IN_ASCII, "", 0, {} },
                 in_c_locale (with_charset ("bogus")) },
        RunCase{ "WithoutItsModuleWithoutBus", FIVE_SENSORS,
                 Args{ "-d", "cpu" }, looked_up (NO_BUS_TRACE, {}),
                 without_bus (
                     without_charset_modules (with_charset ("ISO-8859-15"))) },
        RunCase{ "WithoutItsModuleHelp", FIVE_SENSORS, Args{ "--help" },
                 HELP_PRINTED,
                 without_charset_modules (with_charset ("ISO-8859-15")) },
        // Latin-1, which glibc converts without a module, has no
        // ellipsis.
        RunCase{ "KnownKept",
                 FIVE_SENSORS,
                 Args{ "--help" },
                 { HELP_IN_ASCII, "", 0, {} },
                 with_charset ("ISO-8859-1") },
        RunCase{ "NamingUtf8InCLocale", FIVE_SENSORS, Args{ "--help" },
                 HELP_PRINTED, in_c_locale (with_charset ("xUTF-8x")) }),
    ::testing::PrintToStringParamName ());

// A charset that glibc converts one way only, from UTF-8 or to it, as a
// gconv configuration of the case's own gives ISO-8859-15 while the
// machine's modules are hidden: GLib could print in it but not read the C
// library's text, or read but not print. It is dropped as one that
// converts neither way.
enum class OneWay
{
  FROM_UTF8,
  TO_UTF8,
};

std::ostream &
operator<< (std::ostream &os, OneWay way)
{
  return os << (way == OneWay::FROM_UTF8 ? "from UTF-8" : "to UTF-8");
}

class OneWayCharsetTest : public TableTest<OneWay>
{
protected:
  void
  SetUp () override
  {
    SensorfindTest::SetUp ();
    folder_ = g_dir_make_tmp ("gconv-XXXXXX", nullptr);
    ASSERT_NE (folder_, nullptr);
    const std::string module = charset_module ("ISO8859-15.so");
    ASSERT_NE (module, "") << "no ISO-8859-15 converter of the tool's ABI";
    g_autofree char *code = nullptr;
    gsize length = 0;
    ASSERT_TRUE (g_file_get_contents (module.c_str (), &code, &length, nullptr))
        << module;
    const std::string copy = std::string (folder_) + "/ISO8859-15.so";
    ASSERT_TRUE (g_file_set_contents (copy.c_str (), code, length, nullptr));
    const char *line = GetParam () == OneWay::FROM_UTF8
                           ? "module INTERNAL ISO-8859-15// ISO8859-15 1\n"
                           : "module ISO-8859-15// INTERNAL ISO8859-15 1\n";
    const std::string config = std::string (folder_) + "/gconv-modules";
    ASSERT_TRUE (g_file_set_contents (config.c_str (), line, -1, nullptr));
  }

  void
  TearDown () override
  {
    if (folder_ != nullptr)
      run_command ({ "rm", "-rf", "--", folder_ }, bus_.address ());
    g_free (folder_);
  }

  RunSetup
  one_way (RunSetup setup = {})
  {
    setup = in_c_locale (with_charset ("ISO-8859-15", setup));
    setup.set_env.emplace_back ("GCONV_PATH", folder_);
    setup.without_charset_modules = true;
    return setup;
  }

  char *folder_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P (Environment, OneWayCharsetTest,
                          ::testing::Values (OneWay::FROM_UTF8,
                                             OneWay::TO_UTF8),
                          [] (const ::testing::TestParamInfo<OneWay> &info) {
                            return info.param == OneWay::FROM_UTF8 ? "FromUtf8"
                                                                   : "ToUtf8";
                          });

TEST_P (OneWayCharsetTest, IsDroppedAsOneThatConvertsNeither)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult help = run_sensorfind ({ "--help" }, one_way ());
  if (folders_not_hidden (help, one_way ()))
    GTEST_SKIP () << CANNOT_HIDE_FOLDERS;
  expect_run (help, { HELP_IN_ASCII, "", 0, {} });
  expect_run (run_sensorfind ({ "--help" }, on (Output::FULL_DISK, one_way ())),
              refused (NO_SPACE));
  expect_run (run_sensorfind ({ "-d", "cpu" }, without_bus (one_way ())),
              looked_up (NO_BUS_TRACE, {}));
}

// Closed standard descriptors stay out of the library's way: the bus
// socket never takes a closed stderr's slot, where the dumps that
// G_DBUS_DEBUG asks for would go into the connection, and no probe would
// reach the service. Also where there is no /dev/null.
RunSetup
with_closed (Closed closed, bool without_devices)
{
  RunSetup setup = with_env ({}, { { "G_DBUS_DEBUG", "message" } });
  setup.closed = closed;
  setup.without_devices = without_devices;
  return setup;
}

RunCase
dumps_with_closed (const char *name, Closed closed, bool without_devices)
{
  return { name, FIVE_SENSORS, Args{ "-d", "gpu-thermal" },
           looked_up (GPU_TRACE, calls_probing_up_to (1)),
           with_closed (closed, without_devices) };
}

// A sandbox that refuses the open by which free slots are held leaves a
// run whose slots are all taken as it was.
RunSetup
with_path_opens_refused ()
{
  RunSetup setup;
  setup.confinement = Confinement::PATH_OPENS_REFUSED;
  return setup;
}

INSTANTIATE_TEST_SUITE_P (
    ClosedDescriptors, RunTest,
    ::testing::Values (
        RunCase{ "NonePathOpensRefused", FIVE_SENSORS,
                 Args{ "-d", "gpu-thermal" },
                 looked_up (GPU_TRACE, calls_probing_up_to (1)),
                 with_path_opens_refused () },
        dumps_with_closed ("Stderr", Closed::STDERR, false),
        dumps_with_closed ("StdinAndStderr", Closed::STDIN_AND_STDERR, false),
        dumps_with_closed ("StderrNoDevices", Closed::STDERR, true),
        dumps_with_closed ("StdinAndStderrNoDevices", Closed::STDIN_AND_STDERR,
                           true)),
    ::testing::PrintToStringParamName ());

// What a descriptor of a running process is, as /proc shows it: a path, or
// a kind such as "socket:[…]" or "anon_inode:[eventfd]".
std::string
descriptor_target (const char *pid, int fd)
{
  g_autofree char *link = g_strdup_printf ("/proc/%s/fd/%d", pid, fd);
  g_autofree char *target = g_file_read_link (link, nullptr);
  return target != nullptr ? target : "(none)";
}

// The slots of closed standard descriptors, seen while the lookup waits on
// a call: each is held, and none is the library's socket, event descriptor
// or pipe, whichever are closed; and the descriptor that found them is gone.
struct ClosedSlotsCase : NamedRow
{
  std::vector<int> slots;
  bool without_devices = false;
  // Started as nobody from a folder that nobody may search, as a service
  // manager may start it from a folder of its own.
  bool from_unsearchable_folder = false;
};

class ClosedSlotsTest : public SensorfindTest,
                        public ::testing::WithParamInterface<ClosedSlotsCase>
{
protected:
  // Only a device's policy lets another user on the bus.
  ClosedSlotsTest ()
      : SensorfindTest (GetParam ().from_unsearchable_folder
                            ? CALLABLE_BUS_CONFIG
                            : PRIVATE_BUS_CONFIG)
  {
  }

  void
  SetUp () override
  {
    if (GetParam ().from_unsearchable_folder && geteuid () != 0)
      GTEST_SKIP () << "only root may own the service's name on a device's "
                       "bus and start another user";
    SensorfindTest::SetUp ();
    if (GetParam ().from_unsearchable_folder)
      {
        folder_ = g_dir_make_tmp ("unsearchable-XXXXXX", nullptr);
        ASSERT_NE (folder_, nullptr);
        ASSERT_EQ (g_chmod (folder_, 0700), 0);
      }
  }

  void
  TearDown () override
  {
    if (folder_ != nullptr)
      g_rmdir (folder_);
    g_free (folder_);
  }

  bool
  closes (int fd) const
  {
    const std::vector<int> &slots = GetParam ().slots;
    return std::find (slots.begin (), slots.end (), fd) != slots.end ();
  }

  RunSetup
  closing_the_slots () const
  {
    RunSetup setup;
    if (closes (STDIN_FILENO))
      setup.closed
          = closes (STDERR_FILENO) ? Closed::STDIN_AND_STDERR : Closed::STDIN;
    else if (closes (STDERR_FILENO))
      setup.closed = Closed::STDERR;
    if (closes (STDOUT_FILENO))
      setup.output = Output::CLOSED;
    setup.without_devices = GetParam ().without_devices;
    return setup;
  }

  char *folder_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P (
    ClosedDescriptors, ClosedSlotsTest,
    ::testing::Values (
        ClosedSlotsCase{ "NoneClosed", {} }, ClosedSlotsCase{ "Stdin", { 0 } },
        ClosedSlotsCase{ "Stdout", { 1 } }, ClosedSlotsCase{ "Stderr", { 2 } },
        ClosedSlotsCase{ "StdinAndStderr", { 0, 2 } },
        ClosedSlotsCase{ "StdoutAndStderr", { 1, 2 } },
        ClosedSlotsCase{ "AllThree", { 0, 1, 2 } },
        ClosedSlotsCase{ "StdinNoDevices", { 0 }, true },
        ClosedSlotsCase{ "StderrNoDevices", { 2 }, true },
        ClosedSlotsCase{ "StdinAndStderrNoDevices", { 0, 2 }, true },
        ClosedSlotsCase{ "AllThreeNoDevices", { 0, 1, 2 }, true },
        ClosedSlotsCase{
            "AllThreeFromUnsearchableFolder", { 0, 1, 2 }, false, true }),
    ::testing::PrintToStringParamName ());

TEST_P (ClosedSlotsTest, AreHeldForNothingElse)
{
  const ClosedSlotsCase &row = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_controller (
      { "--sensor=cpu-thermal", "--sensor=gpu-thermal", "--hold-at=1" }));
  RunSetup setup = closing_the_slots ();
  if (row.from_unsearchable_folder)
    {
      const std::string unrunnable = file_unrunnable_by_others ();
      if (!unrunnable.empty ())
        GTEST_SKIP () << unrunnable << " cannot be run by another user";
      setup.user = nobody ();
      ASSERT_TRUE (setup.user) << "no user nobody";
      setup.cwd = folder_;
    }
  RunningCommand tool (tool_command_with ({ "gpu-thermal" }), bus_.address (),
                       setup);
  Lines calls_seen = wait_for_calls (3, &tool);
  if (calls_seen[0].empty ())
    {
      ToolResult run = tool.finish ();
      if (folders_not_hidden (run, setup))
        GTEST_SKIP () << CANNOT_HIDE_FOLDERS;
    }
  ASSERT_EQ (calls_seen, calls_probing_up_to (1));
  for (int fd : row.slots)
    for (const char *kind : { "socket:", "anon_inode:", "pipe:", "(none)" })
      EXPECT_FALSE (
          g_str_has_prefix (descriptor_target (tool.pid (), fd).c_str (), kind))
          << "descriptor " << fd << " is "
          << descriptor_target (tool.pid (), fd);
  const std::string fds = std::string ("/proc/") + tool.pid () + "/fd";
  g_autoptr (GDir) dir = g_dir_open (fds.c_str (), 0, nullptr);
  ASSERT_NE (dir, nullptr) << fds;
  for (const char *name = g_dir_read_name (dir); name != nullptr;
       name = g_dir_read_name (dir))
    {
      const int fd = static_cast<int> (g_ascii_strtoll (name, nullptr, 10));
      g_autofree char *path = g_build_filename (fds.c_str (), name, nullptr);
      EXPECT_FALSE (fd > STDERR_FILENO
                    && g_file_test (path, G_FILE_TEST_IS_DIR))
          << "descriptor " << fd << " is the folder "
          << descriptor_target (tool.pid (), fd);
    }
  controller_->send_signal (SIGUSR1);
  // The calls were taken and checked above.
  Expected lost_result
      = { "", closes (STDERR_FILENO) ? "" : BAD_DESCRIPTOR, 1, {} };
  expect_run (tool.finish (),
              closes (STDOUT_FILENO) ? lost_result : looked_up ("1\n", {}));
}

// Locales of the case's own, German and Russian, compiled from the locales
// package's sources into a folder that LOCPATH names: C.UTF-8 ignores
// LANGUAGE from glibc 2.39 on. Removed with the case.
class LocalesTest : public SensorfindTest
{
protected:
  void
  SetUp () override
  {
    SensorfindTest::SetUp ();
    folder_ = g_dir_make_tmp ("locales-XXXXXX", nullptr);
    ASSERT_NE (folder_, nullptr);
  }

  void
  TearDown () override
  {
    if (folder_ != nullptr)
      run_command ({ "rm", "-rf", "--", folder_ }, bus_.address ());
    g_free (folder_);
  }

  // The locale LANGUAGE.CHARSET, such as de_DE.UTF-8, made in the folder;
  // fails the case if it cannot be made.
  void
  make_locale (const std::string &language, const std::string &charset)
  {
    const std::string locale
        = std::string (folder_) + "/" + language + "." + charset;
    ToolResult made
        = run_command ({ "localedef", "-i", language, "-f", charset, locale },
                       bus_.address ());
    ASSERT_TRUE (g_file_test (locale.c_str (), G_FILE_TEST_IS_DIR))
        << "localedef (from libc-bin, with the locales package): " << made.err;
  }

  void
  make_german (const std::string &charset)
  {
    make_locale ("de_DE", charset);
  }

  // The message of a lookup's failed write to a full disk in German and
  // UTF-8, the C library's own translated text; fails the case where it
  // has none (libc-l10n).
  void
  german_write_failure (std::string *message)
  {
    ASSERT_NO_FATAL_FAILURE (make_german ("UTF-8"));
    ToolResult run = run_sensorfind ({ "cpu-thermal" },
                                     in_german ("UTF-8", on_full_disk ()));
    // Translated, with letters that other charsets write differently.
    ASSERT_TRUE (g_str_has_prefix (run.err.c_str (), WRITE_FAILED.c_str ()))
        << run.err;
    ASSERT_NE (run.err, NO_SPACE) << "no German text for the error (libc-l10n)";
    ASSERT_FALSE (g_str_is_ascii (run.err.c_str ())) << run.err;
    *message = run.err;
  }

  static RunSetup
  on_full_disk ()
  {
    RunSetup setup;
    setup.output = Output::FULL_DISK;
    return setup;
  }

  // The calls of two lookups that each ask for id 0 alone.
  static Lines
  two_lookups_of_id_zero ()
  {
    Lines calls = calls_probing_up_to (0);
    const Lines one = calls;
    calls.insert (calls.end (), one.begin (), one.end ());
    return calls;
  }

  RunSetup
  in_locale (const std::string &locale, RunSetup setup = {})
  {
    setup.set_env.emplace_back ("LOCPATH", folder_);
    setup.set_env.emplace_back ("LC_ALL", locale);
    return setup;
  }

  RunSetup
  in_german (const std::string &charset, RunSetup setup = {})
  {
    return in_locale ("de_DE." + charset, std::move (setup));
  }

  char *folder_ = nullptr;
};

// The library's own messages come in the user's language, as in any GLib
// program: the locale is taken whole, messages too.
TEST_F (LocalesTest, LibraryMessagesComeInTheUsersLanguage)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ASSERT_NO_FATAL_FAILURE (make_german ("UTF-8"));
  expect_run (
      run_sensorfind ({ "--verbose", "cpu-thermal" }, in_german ("UTF-8")),
      refused ("Unbekannte Option --verbose\n" + TRY_HELP));
}

// The reason a write failed, the C library's own translated text, reaches
// stderr in the locale's charset, as GLib's printing converts it: the same
// words as in a UTF-8 locale, in other bytes.
TEST_F (LocalesTest, WriteFailureComesInTheLocalesCharset)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  std::string in_utf8;
  ASSERT_NO_FATAL_FAILURE (german_write_failure (&in_utf8));
  ASSERT_NO_FATAL_FAILURE (make_german ("ISO-8859-1"));
  g_autofree char *in_latin1 = g_convert (in_utf8.c_str (), -1, "ISO-8859-1",
                                          "UTF-8", nullptr, nullptr, nullptr);
  ASSERT_NE (in_latin1, nullptr) << in_utf8;
  ToolResult run = run_sensorfind ({ "cpu-thermal" },
                                   in_german ("ISO-8859-1", on_full_disk ()));
  expect_run (run, { "", in_latin1, 1, two_lookups_of_id_zero () });
}

// An image may ship glibc without its gconv modules, so that only the
// charsets built into glibc convert: ASCII, but not ISO-8859-15. In such a
// locale GLib can neither read the C library's messages nor print its own,
// and a failed write's message once hung the tool, a failed connection
// aborted it. Every run ends as anywhere else, its messages in ASCII with
// "?" for what ASCII lacks: which also shows that the modules were hidden,
// since with them the message comes in ISO-8859-15.
TEST_F (LocalesTest, WithoutCharsetModulesRunsEndAsEverywhere)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  std::string in_utf8;
  ASSERT_NO_FATAL_FAILURE (german_write_failure (&in_utf8));
  ASSERT_NO_FATAL_FAILURE (make_german ("ISO-8859-15"));
  g_autofree char *in_ascii = g_convert_with_fallback (
      in_utf8.c_str (), -1, "ASCII", "UTF-8", "?", nullptr, nullptr, nullptr);
  ASSERT_NE (in_ascii, nullptr) << in_utf8;

  auto bare = [this] (RunSetup setup) {
    setup = in_german ("ISO-8859-15", setup);
    setup.without_charset_modules = true;
    return setup;
  };
  ToolResult lookup = run_sensorfind ({ "cpu-thermal" }, bare ({}));
  if (folders_not_hidden (lookup, bare ({})))
    GTEST_SKIP () << CANNOT_HIDE_FOLDERS;
  // The calls since the last check: the run in UTF-8's too.
  expect_run (lookup, looked_up ("0\n", two_lookups_of_id_zero ()));
  expect_run (run_sensorfind ({ "cpu-thermal" }, bare (on_full_disk ())),
              { "", in_ascii, 1, calls_probing_up_to (0) });
  expect_run (run_sensorfind ({ "--help" }, bare (on_full_disk ())),
              refused (in_ascii));
  RunSetup no_bus = bare ({});
  no_bus.set_env.emplace_back ("DBUS_SYSTEM_BUS_ADDRESS",
                               "unix:path=/nonexistent");
  expect_run (run_sensorfind ({ "cpu-thermal" }, no_bus),
              looked_up ("-1\n", {}));
  expect_run (run_sensorfind ({ "--verbose", "cpu-thermal" }, bare ({})),
              refused ("Unbekannte Option --verbose\n" + TRY_HELP));
}

// GLib's CHARSET variable names a charset before the locale's: a name
// with "UTF-8" in it stays UTF-8, so that the C library's text comes in
// UTF-8 as in the locale; one that cannot be converted leaves the locale's.
TEST_F (LocalesTest, CharsetVariableLeavesTheLocalesTextWhole)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  std::string in_utf8;
  ASSERT_NO_FATAL_FAILURE (german_write_failure (&in_utf8));
  // The first run's calls follow the German message's.
  Lines calls_since_checked = two_lookups_of_id_zero ();
  for (const char *charset : { "xUTF-8x", "bogus" })
    {
      SCOPED_TRACE (std::string ("CHARSET=") + charset);
      RunSetup setup = in_german ("UTF-8", on_full_disk ());
      setup.set_env.emplace_back ("CHARSET", charset);
      expect_run (run_sensorfind ({ "cpu-thermal" }, setup),
                  { "", in_utf8, 1, calls_since_checked });
      controller_->lines_so_far ();
      calls_since_checked = calls_probing_up_to (0);
    }
}

// A message that begins with a character beyond ASCII is converted whole,
// as one that begins with a letter of ASCII: the parser's Russian.
TEST_F (LocalesTest, MessageBeginningBeyondAsciiIsConverted)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ASSERT_NO_FATAL_FAILURE (make_locale ("ru_RU", "UTF-8"));
  ASSERT_NO_FATAL_FAILURE (make_locale ("ru_RU", "KOI8-R"));
  ToolResult in_utf8 = run_sensorfind ({ "--verbose", "cpu-thermal" },
                                       in_locale ("ru_RU.UTF-8"));
  ASSERT_EQ (in_utf8.status, 1);
  ASSERT_FALSE (g_str_is_ascii (in_utf8.err.c_str ()))
      << "no Russian text for the parser (libglib2.0-data): " << in_utf8.err;
  ASSERT_FALSE (g_ascii_isprint (in_utf8.err[0])) << in_utf8.err;
  g_autofree char *in_koi8 = g_convert (in_utf8.err.c_str (), -1, "KOI8-R",
                                        "UTF-8", nullptr, nullptr, nullptr);
  ASSERT_NE (in_koi8, nullptr) << in_utf8.err;
  expect_run (run_sensorfind ({ "--verbose", "cpu-thermal" },
                              in_locale ("ru_RU.KOI8-R")),
              refused (in_koi8));
}

// Names are compared as bytes, not by the locale's collation: glibc's
// German collates code points of private use alike.
TEST_F (LocalesTest, NamesComparedAsBytesInAUtf8Locale)
{
  ASSERT_NO_FATAL_FAILURE (start_controller ({ "--sensor=x\xee\x80\x80" }));
  ASSERT_NO_FATAL_FAILURE (make_german ("UTF-8"));
  expect_run (run_sensorfind ({ "x\xee\x80\x81" }, in_german ("UTF-8")),
              looked_up ("-1\n", calls_probing_up_to (1)));
}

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
  // Plain text on a pipe, as GLib's own writer gives it there.
  EXPECT_EQ (run.err.find ('\033'), std::string::npos) << run.err;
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

// A dump is text: a sensor's name in it is printed as it is, format
// directives and all.
TEST_F (SensorfindTest, DbusDumpKeepsPercentSigns)
{
  ASSERT_NO_FATAL_FAILURE (start_controller ({ "--sensor=%s%n" }));
  ToolResult run = run_sensorfind (
      { "%s%n" }, with_env ({}, { { "G_DBUS_DEBUG", "message" } }));
  EXPECT_EQ (run.out, "0\n");
  EXPECT_NE (run.err.find ("'%s%n'"), std::string::npos) << run.err;
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (0));
}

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
