// Unit tests of how the tool keeps GLib's own output off stdout: which log
// messages GLib's rule shows, and where the shown ones and g_print go.

#include "case_rules.h"
#include "library_output.h"

#include <gtest/gtest.h>

#include <glib-unix.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace
{

// Checks the rule that decides which log messages are shown against a table of levels, domains and
// G_MESSAGES_DEBUG values, then logs and prints for real through GLib and looks at what reaches
// descriptors 1 and 2. The routing tests depend on main, which installs the log routing before any
// test runs; the print handler is set and reset within the one test that needs it. Output is
// caught by swapping the descriptors themselves, so whatever stream or call the text came through,
// it lands in the capture.
struct ShownCase
{
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char *name;
  // An int rather than GLogLevelFlags, since rows also hold USER_LEVEL and levels joined with a
  // flag; the test casts it back.
  int level;
  const char *domain;
  const char *messages_debug; // nullptr: G_MESSAGES_DEBUG unset
  bool shown;
};

// PrintToStringParamName names each test by printing its row through this.
std::ostream &
operator<< (std::ostream &os, const ShownCase &row)
{
  return os << row.name;
}

using ShownTest = ::testing::TestWithParam<ShownCase>;

// The first bit above GLib's own levels: 1 << 8, next after G_LOG_LEVEL_DEBUG at 1 << 7.
constexpr int USER_LEVEL = 1 << G_LOG_LEVEL_USER_SHIFT;

INSTANTIATE_TEST_SUITE_P (
    Rule, ShownTest,
    ::testing::Values (
        ShownCase{ "WarningUnasked", G_LOG_LEVEL_WARNING, "GLib-GIO", nullptr,
                   true },
        ShownCase{ "MessageWithoutDomain", G_LOG_LEVEL_MESSAGE, nullptr,
                   nullptr, true },
        ShownCase{ "UserLevelUnasked", USER_LEVEL, "GLib-GIO", nullptr, true },
        // A critical or error unshown would vanish, and abort the tool
        // without a word where it is fatal.
        ShownCase{ "CriticalUnasked", G_LOG_LEVEL_CRITICAL, "GLib-GIO", nullptr,
                   true },
        ShownCase{ "ErrorUnasked", G_LOG_LEVEL_ERROR, "GLib-GIO", nullptr,
                   true },
        ShownCase{ "DebugUnasked", G_LOG_LEVEL_DEBUG, "GLib-GIO", nullptr,
                   false },
        ShownCase{ "InfoUnasked", G_LOG_LEVEL_INFO, "GLib-GIO", nullptr,
                   false },
        ShownCase{ "DebugAll", G_LOG_LEVEL_DEBUG, "GLib-GIO", "all", true },
        ShownCase{ "InfoAll", G_LOG_LEVEL_INFO, "GLib-GIO", "all", true },
        ShownCase{ "NoDomainAll", G_LOG_LEVEL_DEBUG, nullptr, "all", true },
        ShownCase{ "NoDomainNamed", G_LOG_LEVEL_DEBUG, nullptr, "GLib-GIO",
                   false },
        ShownCase{ "DomainNamed", G_LOG_LEVEL_DEBUG, "GLib-GIO", "GLib-GIO",
                   true },
        ShownCase{ "DomainAmongNames", G_LOG_LEVEL_INFO, "GLib-GIO",
                   "GLib,GLib-GIO Gtk", true },
        ShownCase{ "DomainInsideLongerName", G_LOG_LEVEL_DEBUG, "GLib",
                   "GLib-GIO", true },
        ShownCase{ "LongerDomainThanNamed", G_LOG_LEVEL_DEBUG, "GLib-GIO",
                   "GLib", false },
        ShownCase{ "DomainInOtherCase", G_LOG_LEVEL_DEBUG, "GLib-GIO",
                   "glib-gio", false },
        ShownCase{ "AllInCapitals", G_LOG_LEVEL_DEBUG, "GLib-GIO", "ALL",
                   false },
        ShownCase{ "AllAmongNames", G_LOG_LEVEL_DEBUG, "GLib-GIO", "GLib all",
                   false },
        ShownCase{ "AllAsPrefix", G_LOG_LEVEL_DEBUG, "GLib-GIO", "allx",
                   false },
        ShownCase{ "EmptyValue", G_LOG_LEVEL_DEBUG, "GLib-GIO", "", false },
        ShownCase{ "FlagsWithoutLevel", G_LOG_FLAG_RECURSION, "GLib-GIO", "all",
                   false },
        ShownCase{ "RecursedDebugNamed",
                   G_LOG_LEVEL_DEBUG | G_LOG_FLAG_RECURSION, "GLib-GIO",
                   "GLib-GIO", true }),
    ::testing::PrintToStringParamName ());

TEST_P (ShownTest, FollowsGLib266)
{
  const ShownCase &row = GetParam ();
  EXPECT_EQ (library_message_shown (static_cast<GLogLevelFlags> (row.level),
                                    row.domain, row.messages_debug),
             row.shown);
}

// Stdout and stderr taken over by files in memory for the scope.
class CapturedOutput
{
public:
  CapturedOutput ()
  {
    // Text buffered earlier would otherwise be flushed into the capture and counted as the test's
    // own.
    fflush (stdout);
    fflush (stderr);
    for (int fd : { STDOUT_FILENO, STDERR_FILENO })
      {
        saved_[fd] = dup (fd);
        captured_[fd] = memfd_create ("captured", MFD_CLOEXEC);
        dup2 (captured_[fd], fd);
      }
  }

  ~CapturedOutput ()
  {
    // Flushed while the descriptors still point at the capture, so that leftovers do not spill
    // onto the real streams.
    fflush (stdout);
    fflush (stderr);
    for (int fd : { STDOUT_FILENO, STDERR_FILENO })
      {
        dup2 (saved_[fd], fd);
        close (saved_[fd]);
        close (captured_[fd]);
      }
  }

  CapturedOutput (const CapturedOutput &) = delete;
  CapturedOutput &operator= (const CapturedOutput &) = delete;

  // Returns everything captured on fd so far, which must be stdout or stderr. pread leaves alone
  // the file offset that the captured descriptor shares, so later writes still append and a second
  // call returns the whole text again.
  std::string
  written_to (int fd)
  {
    fflush (fd == STDOUT_FILENO ? stdout : stderr);
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    for (off_t at = 0;
         (got = pread (captured_[fd], chunk, sizeof chunk, at)) > 0; at += got)
      text.append (chunk, got);
    return text;
  }

private:
  // Indexed by descriptor number, so slot 0, stdin's, stays unused.
  int saved_[3] = { -1, -1, -1 };
  int captured_[3] = { -1, -1, -1 };
};

TEST (Routing, AskedForLogMessagesReachStderrOnly)
{
  g_setenv ("G_MESSAGES_DEBUG", "GLib-GIO", TRUE);
  CapturedOutput output;
  g_log ("GLib-GIO", G_LOG_LEVEL_INFO, "asked for");
  g_log ("GLib-GIO", G_LOG_LEVEL_DEBUG, "asked for");
  g_log ("Other", G_LOG_LEVEL_DEBUG, "not asked for");
  g_unsetenv ("G_MESSAGES_DEBUG");

  EXPECT_EQ (output.written_to (STDOUT_FILENO), "");
  // Each labelled with its own level, as GLib's writer labels it (and the
  // debug line after the program's name, as GLib prefixes it).
  std::string err = output.written_to (STDERR_FILENO);
  EXPECT_TRUE (g_regex_match_simple (
      "^[^\n]*GLib-GIO-INFO: [^\n]*: asked for\n"
      "[^\n]*GLib-GIO-DEBUG: [^\n]*: asked for\n$",
      err.c_str (), GRegexCompileFlags{}, GRegexMatchFlags{}))
      << err;
}

// The writer reads the fields it is given and none past them: here the
// domain that would show the message lies just past the end.
TEST (Routing, FieldsPastTheEndAreNotRead)
{
  const GLogField fields[] = {
    { "MESSAGE", "domain past the end", -1 },
    { "GLIB_DOMAIN", "GLib-GIO", -1 },
  };
  g_setenv ("G_MESSAGES_DEBUG", "GLib-GIO", TRUE);
  CapturedOutput output;
  g_log_structured_array (G_LOG_LEVEL_DEBUG, fields, 1);
  g_unsetenv ("G_MESSAGES_DEBUG");

  EXPECT_EQ (output.written_to (STDOUT_FILENO), "");
  EXPECT_EQ (output.written_to (STDERR_FILENO), "");
}

// The domain is found wherever it stands among the fields, first too, as
// a library that logs its fields in its own order gives it.
TEST (Routing, DomainAsTheFirstFieldIsRead)
{
  const GLogField fields[] = {
    { "GLIB_DOMAIN", "GLib-GIO", -1 },
    { "MESSAGE", "domain first", -1 },
  };
  g_setenv ("G_MESSAGES_DEBUG", "GLib-GIO", TRUE);
  CapturedOutput output;
  g_log_structured_array (G_LOG_LEVEL_DEBUG, fields, G_N_ELEMENTS (fields));
  g_unsetenv ("G_MESSAGES_DEBUG");

  EXPECT_EQ (output.written_to (STDOUT_FILENO), "");
  std::string err = output.written_to (STDERR_FILENO);
  EXPECT_NE (err.find ("GLib-GIO-DEBUG"), std::string::npos) << err;
  EXPECT_NE (err.find ("domain first"), std::string::npos) << err;
}

// A caller may make stderr fully buffered (stdbuf -e): each line is flushed
// as it is written, so that a run that a signal ends next, as a lost stdout
// ends it, has shown it.
TEST (RoutingDeathTest, AskedForLineOutlivesABufferedStderr)
{
  EXPECT_EXIT (
      {
        static char buffer[BUFSIZ];
        setvbuf (stderr, buffer, _IOFBF, sizeof buffer);
        g_setenv ("G_MESSAGES_DEBUG", "GLib-GIO", TRUE);
        g_log ("GLib-GIO", G_LOG_LEVEL_DEBUG, "shown before the signal");
        signal (SIGPIPE, SIG_DFL);
        raise (SIGPIPE);
      },
      ::testing::KilledBySignal (SIGPIPE),
      "GLib-GIO-DEBUG.*: shown before the signal");
}

// On a terminal, in GLib's colours, as its own writer shows them there; a
// lookup logs nothing before GLib 2.73, so this is tested here, with a
// pseudo-terminal in raw mode for stderr.
TEST (Routing, AskedForLogMessagesOnATerminalAreInGLibsColours)
{
  int terminal = posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE (terminal, 0) << "no pseudo-terminal: " << g_strerror (errno);
  ASSERT_EQ (grantpt (terminal), 0);
  ASSERT_EQ (unlockpt (terminal), 0);
  int slave = open (ptsname (terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE (slave, 0);
  termios raw = {};
  ASSERT_EQ (tcgetattr (slave, &raw), 0);
  // Raw mode stops the terminal turning "\n" into "\r\n", which would break the suffix check
  // below.
  cfmakeraw (&raw);
  ASSERT_EQ (tcsetattr (slave, TCSANOW, &raw), 0);

  fflush (stderr);
  int saved = dup (STDERR_FILENO);
  dup2 (slave, STDERR_FILENO);
  g_setenv ("G_MESSAGES_DEBUG", "GLib-GIO", TRUE);
  g_log ("GLib-GIO", G_LOG_LEVEL_DEBUG, "asked for");
  g_unsetenv ("G_MESSAGES_DEBUG");
  // No ASSERT stands between the two dup2 calls: its early return would leave stderr on the
  // pseudo-terminal for the tests that follow.
  dup2 (saved, STDERR_FILENO);
  close (saved);
  close (slave);

  g_unix_set_fd_nonblocking (terminal, TRUE, nullptr);
  char text[4096] = {};
  // One byte less than the buffer, so the zeroed last byte still ends the string for strstr.
  ssize_t got = read (terminal, text, sizeof text - 1);
  close (terminal);
  ASSERT_GT (got, 0);
  EXPECT_NE (strstr (text, "GLib-GIO-\033[1;32mDEBUG\033[0m"), nullptr) << text;
  EXPECT_TRUE (g_str_has_suffix (text, ": asked for\n")) << text;
}

TEST (Routing, LibraryPrintsReachStderrOnly)
{
  CapturedOutput output;
  send_library_prints_to_stderr ();
  g_print ("%s\n", "printed by the library");
  // Puts GLib's default handler back, as the handler is global to the process and would outlast
  // this test.
  g_set_print_handler (nullptr);

  EXPECT_EQ (output.written_to (STDOUT_FILENO), "");
  EXPECT_EQ (output.written_to (STDERR_FILENO), "printed by the library\n");
}

// Warnings go to GLib's own writer, which sends them to the journal when
// stderr is the journal, and which makes the levels in the always-fatal
// mask (G_DEBUG=fatal-warnings) fatal for structured messages.
TEST (RoutingDeathTest, AlwaysFatalWarningAborts)
{
  // The statement runs in a child process, so the changed fatal mask does not reach the other
  // tests. The pattern is matched against the child's stderr.
  EXPECT_DEATH (
      {
        g_log_set_always_fatal (static_cast<GLogLevelFlags> (
            G_LOG_FATAL_MASK | G_LOG_LEVEL_WARNING));
        g_log_structured ("Test", G_LOG_LEVEL_WARNING, "MESSAGE", "made fatal");
      },
      "Test-WARNING \\*\\*: .*made fatal");
}

// Where criticals are fatal (G_DEBUG=fatal-criticals), the run aborts with
// the critical shown, unasked; an error always does.
TEST (RoutingDeathTest, FatalCriticalIsShownAsItAborts)
{
  EXPECT_DEATH (
      {
        g_unsetenv ("G_MESSAGES_DEBUG");
        g_log_set_always_fatal (static_cast<GLogLevelFlags> (
            G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
        g_log ("GLib-GIO", G_LOG_LEVEL_CRITICAL, "made fatal");
      },
      "GLib-GIO-CRITICAL \\*\\*: .*made fatal");
}

TEST (RoutingDeathTest, ErrorIsShownAsItAborts)
{
  EXPECT_DEATH (
      {
        g_unsetenv ("G_MESSAGES_DEBUG");
        g_log ("GLib-GIO", G_LOG_LEVEL_ERROR, "always fatal");
      },
      "GLib-GIO-ERROR \\*\\*: .*always fatal");
}

} // namespace

int
main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  // Once per process, as in the tool.
  send_library_log_to_stderr ();
  return run_cases_by_the_rules ("library-output-tests");
}
