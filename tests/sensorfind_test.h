// The cases' fixture: sensorfind run as its callers run it, on a private
// bus where a stand-in temperature controller records each call.

#pragma once

#include "expected.h"
#include "harness.h"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

// The stand-in controller, started with these options.
inline Lines
controller_command (const Lines &args)
{
  Lines command = { test_file ("stand-in-controller") };
  command.insert (command.end (), args.begin (), args.end ());
  return command;
}

// What a run must show, each part checked on its own and exactly: stdout,
// stderr, the exit status and the calls the controller received.
struct Expected
{
  std::string out;
  std::string err;
  int status;
  Lines calls;
};

// The buses' configurations, files of the tests' folder: a private bus, the
// system bus's policy with the documented policy of the service or without
// it, and buses on which the service is activatable, by a stand-in that
// knows the sensors of sensors.txt or by one whose start fails.
inline constexpr char PRIVATE_BUS_CONFIG[] = "buses/private.conf";
inline constexpr char CALLABLE_BUS_CONFIG[] = "buses/system-callable.conf";
inline constexpr char UNCALLABLE_BUS_CONFIG[] = "buses/system-uncallable.conf";
inline constexpr char WITHOUT_GETALL_BUS_CONFIG[]
    = "buses/system-without-getall.conf";
inline constexpr char ACTIVATION_BUS_CONFIG[] = "buses/working-activation.conf";
inline constexpr char FAILING_ACTIVATION_BUS_CONFIG[]
    = "buses/failing-activation.conf";

class SensorfindTest : public PrivateBusTest
{
protected:
  explicit SensorfindTest (const char *bus_config = PRIVATE_BUS_CONFIG)
      : PrivateBusTest (bus_config)
  {
  }

  void
  start_controller (const Lines &args)
  {
    controller_
        = std::make_unique<Helper> (controller_command (args), bus_.address ());
    ASSERT_EQ (controller_->read_line (Clock::now () + START_TIMEOUT), "ready");
  }

  ToolResult
  run_sensorfind (const Lines &args, const RunSetup &setup = {})
  {
    return run_tool (args, bus_.address (), setup);
  }

  // The next count calls the controller receives, within one deadline; ""
  // for each that did not come in time, or before the tool, when given,
  // ended without making it (as one that could not be started does).
  Lines
  wait_for_calls (int count, const RunningCommand *tool = nullptr)
  {
    const auto deadline = Clock::now () + RUN_TIMEOUT;
    Lines received;
    for (int i = 0; i < count; i++)
      {
        run_until (
            [&] {
              return controller_->has_line ()
                     || (tool != nullptr && tool->finished ());
            },
            deadline);
        received.push_back (controller_->read_line (Clock::now ()));
      }
    return received;
  }

  // Every call the controller has received so far.
  Lines
  calls ()
  {
    return controller_ ? controller_->lines_so_far () : Lines{};
  }

  // Checks a run and the controller's calls so far against what is expected.
  void
  expect_run (const ToolResult &run, const Expected &expected)
  {
    EXPECT_EQ (run.out, expected.out);
    EXPECT_EQ (run.err, expected.err);
    EXPECT_EQ (run.status, expected.status);
    EXPECT_EQ (calls (), expected.calls);
  }

  std::unique_ptr<Helper> controller_;
};

// Whether a run that was to see no /dev, or no charset modules, could not
// be given that, where no namespace can be made (as in a chroot): its case
// is skipped.
inline bool
folders_not_hidden (const ToolResult &run, const RunSetup &setup)
{
  return (setup.without_devices || setup.without_charset_modules)
         && run.status == NO_NAMESPACE_STATUS;
}
// debian/tests/installed-tests knows a testbed's limit by this text.
inline const char CANNOT_HIDE_FOLDERS[]
    = "no namespace can be made here to hide /dev or the charset modules";

// Whether a run that was to be confined could not be, on a kernel without
// Landlock, say: its case is skipped.
inline bool
not_confined (const ToolResult &run, const RunSetup &setup)
{
  return setup.confinement != Confinement::NONE
         && run.status == NO_CONFINEMENT_STATUS;
}
inline const char CANNOT_CONFINE[]
    = "this kernel cannot confine the command with seccomp or Landlock";

// Whether a user other than the file's owner can reach and run it.
inline bool
runnable_by_others (const std::string &path)
{
  for (std::string at = path;;)
    {
      struct stat info = {};
      if (stat (at.c_str (), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
        return false;
      if (at == "/")
        return true;
      g_autofree char *parent = g_path_get_dirname (at.c_str ());
      at = parent;
    }
}

// The first file of the command under test that another user cannot run,
// or "".
inline std::string
file_unrunnable_by_others ()
{
  const Lines &command = tool_command ();
  auto unrunnable
      = std::find_if (command.begin (), command.end (), [] (const auto &part) {
          return g_path_is_absolute (part.c_str ())
                 && g_file_test (part.c_str (), G_FILE_TEST_IS_REGULAR)
                 && !runnable_by_others (part);
        });
  return unrunnable != command.end () ? *unrunnable : "";
}

// The user nobody, if the system has one.
inline std::optional<User>
nobody ()
{
  const passwd *entry = getpwnam ("nobody");
  if (entry == nullptr)
    return std::nullopt;
  return User{ entry->pw_uid, entry->pw_gid };
}

// A lookup that printed its result line: status 0, nothing on stderr.
inline Expected
looked_up (std::string out, Lines calls)
{
  return { std::move (out), "", 0, std::move (calls) };
}

// A command line refused before anything is looked up.
inline Expected
refused (std::string err)
{
  return { "", std::move (err), 1, {} };
}

// The help printed as asked for, on stdout.
inline const Expected HELP_PRINTED = { HELP, "", 0, {} };

// The C locale, whose charset is ASCII, beside the rest of the setup.
inline RunSetup
in_c_locale (RunSetup setup = {})
{
  setup.set_env.emplace_back ("LC_ALL", "C");
  return setup;
}

template <typename Row>
class TableTest : public SensorfindTest,
                  public ::testing::WithParamInterface<Row>
{
};

// The tool's arguments in a row of cases: a type of their own, written
// Args{ ... }, so that a row cannot take the stand-in's options for them.
struct Args
{
  Args () = default;
  explicit Args (std::initializer_list<std::string> list) : words (list) {}
  Lines words;
};

// The cases of most tables: the tool run with these arguments and setup
// against a controller started with these options.
struct RunCase : NamedRow
{
  Lines controller_args;
  Args args;
  Expected expected;
  RunSetup setup = {};
};

// Runs a table's RunCase and checks all it shows.
class RunTest : public TableTest<RunCase>
{
protected:
  void
  run_case ()
  {
    ASSERT_NO_FATAL_FAILURE (start_controller (GetParam ().controller_args));
    ToolResult run = run_sensorfind (GetParam ().args.words, GetParam ().setup);
    if (folders_not_hidden (run, GetParam ().setup))
      GTEST_SKIP () << CANNOT_HIDE_FOLDERS;
    if (not_confined (run, GetParam ().setup))
      GTEST_SKIP () << CANNOT_CONFINE;
    expect_run (run, GetParam ().expected);
  }
};

enum class Trace
{
  QUIET,
  TRACED,
};

// The arguments, after the trace switch when traced.
inline Lines
with_trace (Trace trace, Lines args)
{
  if (trace == Trace::TRACED)
    args.insert (args.begin (), "-d");
  return args;
}

inline const char *
trace_suffix (Trace trace)
{
  return trace == Trace::TRACED ? "Traced" : "";
}

inline std::ostream &
operator<< (std::ostream &os, Trace trace)
{
  return os << (trace == Trace::TRACED ? "traced" : "quiet");
}
