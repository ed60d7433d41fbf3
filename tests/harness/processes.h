// Processes: the command under test and the helpers, each started with
// stdin, stdout and stderr as its setup says and no other descriptor,
// whose output is read as it comes while the test waits on the thread's
// main context, and stopped with the test.

#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// Generous, since the command may run under valgrind or an emulator.
constexpr auto START_TIMEOUT = std::chrono::seconds (30);
constexpr auto RUN_TIMEOUT = std::chrono::seconds (90);
// How long a helper has to end after SIGTERM before it is killed.
constexpr auto STOP_TIMEOUT = std::chrono::seconds (5);

// The command under test, launcher first, as the driver was given it.
const Lines &tool_command ();
void set_tool_command (Lines command);
// The library of the command's ABI that RunSetup.callers_library preloads.
void set_callers_library (std::string path);

// The tests' folder: the driver's own, which holds the stand-ins, the
// buses' files and the data that the cases read, in the build tree as when
// installed. A file in it, by its path there.
std::string tests_folder ();
std::string test_file (const std::string &name);

// Runs the thread's main context until done() or the deadline; done()'s
// last answer.
bool run_until (const std::function<bool ()> &done, Clock::time_point deadline);

// poll() that a signal does not cut short, such as the SIGCHLD by which
// older GLib learns of its children's exit.
int poll_until (pollfd *fds, size_t count, Clock::time_point deadline);

struct User
{
  uid_t uid;
  gid_t gid;
};

// A helper process whose stdout is read line by line as it comes. It is
// stopped with SIGTERM when this goes out of scope, and killed if it
// outlasts STOP_TIMEOUT. Every process of a test sees the given bus as its
// system bus, fails on any GLib critical, runs in a UTF-8 locale and dies
// with the driver.
class Helper
{
public:
  Helper (const Lines &command, const std::string &bus_address);
  ~Helper ();
  Helper (const Helper &) = delete;
  Helper &operator= (const Helper &) = delete;

  // The next line not yet taken, or "" when none came before the deadline.
  std::string read_line (Clock::time_point deadline);
  // Every line written so far and not yet taken.
  Lines lines_so_far ();

  // Whether a line read so far is not yet taken, for a condition of
  // run_until, which reads lines as they come. It dispatches nothing: an
  // event dispatched inside the condition, such as a command's end, would
  // not wake the wait, which would then last until its deadline.
  bool has_line () const;
  const char *pid () const;
  void send_signal (int signal_number);
  void kill ();
  bool exits_before (Clock::time_point deadline);

private:
  void read_next_line ();
  static void take_line (GObject *stream, GAsyncResult *result,
                         gpointer helper);

  GMainContext *context_ = nullptr;
  GSubprocess *process_ = nullptr;
  GDataInputStream *output_ = nullptr;
  GCancellable *cancellable_ = nullptr;
  bool reading_ = false;
  std::deque<std::string> lines_;
};

class LauncherLog;

enum class Output
{
  PIPE,
  FULL_DISK,
  CLOSED,
  READER_GONE, // a pipe whose read end is closed
  // A file that the command may not make any larger (RLIMIT_FSIZE, as
  // "ulimit -f" sets it): empty, at a limit of 0.
  FILE_AT_SIZE_LIMIT,
  GIVEN, // RunSetup::given_stdout, which the test reads itself
};

// Which of stdin and stderr the command starts without.
enum class Closed
{
  NEITHER,
  STDIN,
  STDERR,
  STDIN_AND_STDERR,
};

// How the command finds SIGPIPE, which callers may leave ignored or
// blocked for their children.
enum class Sigpipe
{
  DEFAULT,
  IGNORED,
  BLOCKED,
  // Blocked, and SIGUSR1 blocked too and pending, whose default action
  // would end the command the moment it was unblocked.
  BLOCKED_BESIDE_PENDING_SIGUSR1,
};

// How a sandbox or a service manager confines the command.
enum class Confinement
{
  NONE,
  // fcntl's F_GETFD refused (EPERM) by a seccomp filter.
  F_GETFD_REFUSED,
  // "/" itself cannot be listed (by Landlock), all beneath it can.
  ROOT_UNREADABLE,
  // open's O_PATH refused (EPERM) by a seccomp filter.
  PATH_OPENS_REFUSED,
};

// How the command is started, beyond its arguments and the bus.
struct RunSetup
{
  Output output = Output::PIPE;
  int given_stdout = -1; // with Output::GIVEN: duplicated for the command
  Closed closed = Closed::NEITHER;
  Sigpipe sigpipe = Sigpipe::DEFAULT;
  // An empty /dev of its own, as in a minimal root or early boot, in a
  // mount namespace (and as an ordinary user, a user namespace) of its own.
  bool without_devices = false;
  // The C library's charset converters (glibc's gconv modules) hidden the
  // same way, as on an image that ships without them: only the charsets
  // built into glibc convert.
  bool without_charset_modules = false;
  // Stderr a pipe whose read end is closed, as when the caller's log reader
  // has gone: what the command writes there is lost.
  bool stderr_reader_gone = false;
  Confinement confinement = Confinement::NONE;
  Lines unset_env;
  std::vector<std::pair<std::string, std::string>> set_env;
  // For the command under test: the name it is started by, its argv[0],
  // as "exec -a" gives it; empty for its own path.
  std::string program_name;
  // A library of the caller's preloaded into the command under test, as
  // stdbuf -e preloads one: stderr fully buffered, and a line written there
  // by the library at exit() (see preload/callers_library.cpp).
  bool callers_library = false;
  std::optional<User> user;
  // The folder it starts in; empty for the driver's.
  std::string cwd;
};

struct ToolResult
{
  std::string out;
  std::string err;
  int status = -1; // exit status, or 128 + signal
  Clock::duration took{};
};

// The status of a command whose setup could not hide a folder, where no
// namespace can be made: a case skips on it, saying why.
constexpr int NO_NAMESPACE_STATUS = 125;
// The status of a command whose confinement this kernel cannot make.
constexpr int NO_CONFINEMENT_STATUS = 124;

// A command started with stdin, stdout and stderr as the setup says and no
// other descriptor, whose stderr (and stdout, when it is a pipe) is read
// while the test waits on the main context. A launcher's own messages,
// written to the file that TEST_LAUNCHER_LOG names (see memcheck.sh), are
// shown with the run, and any error they report fails it, whatever the
// command's status: valgrind's status cannot tell of the errors in a run
// that a signal ended.
class RunningCommand
{
public:
  RunningCommand (const Lines &command, const std::string &bus_address,
                  const RunSetup &setup = {});
  ~RunningCommand ();
  RunningCommand (const RunningCommand &) = delete;
  RunningCommand &operator= (const RunningCommand &) = delete;

  // Whether it has ended and all it wrote has been read; waits for nothing.
  bool finished () const;
  const char *pid () const;
  // Waits for its end, RUN_TIMEOUT at most, and collects what it wrote and
  // how it exited.
  ToolResult finish ();

private:
  Lines command_;
  std::unique_ptr<LauncherLog> launcher_log_;
  GSubprocess *process_ = nullptr;
  GAsyncResult *result_ = nullptr;
  Clock::time_point started_;
};

// A pipe for a command's stdout whose read end the test holds, to read
// what the command writes while it runs.
class TestPipe
{
public:
  TestPipe ();
  ~TestPipe ();
  TestPipe (const TestPipe &) = delete;
  TestPipe &operator= (const TestPipe &) = delete;

  // The setup that gives the command the write end as its stdout.
  RunSetup as_stdout () const;
  // Makes writes fail with EAGAIN rather than wait, and fills the pipe.
  void fill_without_blocking ();
  // What the pipe holds now, less any filler; waits for nothing.
  std::string take_available ();
  // What the pipe has held, once it holds text, or when the deadline
  // passes; the text may go on past it.
  std::string read_until (const std::string &text, Clock::time_point deadline);
  void close_read_end ();

private:
  int ends_[2] = { -1, -1 };
  std::string read_;
};

// Runs a command to its end and collects what it wrote and how it exited.
ToolResult run_command (const Lines &command, const std::string &bus_address,
                        const RunSetup &setup = {});

// The command under test, launcher first, with these arguments.
Lines tool_command_with (const Lines &args);

// Runs the command under test with these arguments, as run_command does.
ToolResult run_tool (const Lines &args, const std::string &bus_address,
                     const RunSetup &setup = {});
