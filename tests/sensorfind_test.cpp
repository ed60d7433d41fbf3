// Black-box tests: sensorfind runs as its callers run it, against a private
// dbus-daemon and a stand-in temperature controller that records each call.

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

// googletest before 1.12 has no GTEST_FLAG_GET.
#ifndef GTEST_FLAG_GET
#define GTEST_FLAG_GET(name) ::testing::GTEST_FLAG (name)
#endif

namespace
{

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// Generous, since the tool may run under valgrind or an emulator.
constexpr auto START_TIMEOUT = std::chrono::seconds (30);
// Bounds one whole run in run_tool, launcher included; a run that passes it is reported as a test
// failure and killed.
constexpr auto RUN_TIMEOUT = std::chrono::seconds (90);
// How long a helper has to end after SIGTERM before it is killed.
constexpr auto STOP_TIMEOUT = std::chrono::seconds (5);

// The command that runs the binary under test, from our own command line.
Lines tool_command;

// Plain numbers, looked up before the fork, so that the child has no user database to search
// between fork and exec.
struct User
{
  uid_t uid;
  gid_t gid;
};

// What a child process of the tests needs done between fork and exec.
struct ChildSetup
{
  // Evaluated where the object is built, so a ChildSetup must be made in the driver itself; the
  // child compares this value with its getppid().
  pid_t driver = getpid ();
  std::vector<int> closed_fds;
  std::optional<User> user;
};

// Every child dies with the test driver, so that a driver killed by a
// signal or a time-out leaves no bus or stand-in behind.
void
set_up_child (gpointer user_data)
{
  // Runs in the forked child, so it keeps to system calls and leaves with _exit, which skips the
  // exit handlers and stdio buffers inherited from the driver. Supplementary groups and group id
  // go before the user id, because a process that has given up root may no longer change them.
  // Status 126 means that the change of user failed, 127 that the driver was already gone.
  const auto *setup = static_cast<const ChildSetup *> (user_data);
  // Before the death signal, which a change of user clears.
  if (setup->user
      && (setgroups (0, nullptr) != 0 || setgid (setup->user->gid) != 0
          || setuid (setup->user->uid) != 0))
    _exit (126);
  // The kernel sends this signal when the parent ends, even if the parent was killed and could run
  // no clean-up. The setting survives the exec that follows.
  prctl (PR_SET_PDEATHSIG, SIGKILL);
  // A driver that died between the fork and the prctl above would never trigger the signal. The
  // child then has a new parent, and the changed parent id gives that away.
  if (getppid () != setup->driver)
    _exit (127);
  // GLib calls the child setup once the child's streams are in place and just before exec, so
  // closing here removes even a pipe or /dev/null put on descriptors 0 to 2.
  for (int fd : setup->closed_fds)
    close (fd);
}

// Every process of a test sees the private bus as its system bus, fails on
// any GLib critical and runs in a UTF-8 locale.
GSubprocessLauncher *
new_launcher (GSubprocessFlags flags, const std::string &bus_address,
              const ChildSetup *setup)
{
  // The caller owns the launcher and may still change its environment, as run_tool does; later
  // settings replace the ones made here. The setup is passed on as a bare pointer with no destroy
  // function, so it has to stay alive until the process has been spawned.
  GSubprocessLauncher *launcher = g_subprocess_launcher_new (flags);
  g_subprocess_launcher_unsetenv (launcher, "DBUS_SESSION_BUS_ADDRESS");
  g_subprocess_launcher_setenv (launcher, "G_DEBUG", "fatal-criticals", TRUE);
  g_subprocess_launcher_setenv (launcher, "LC_ALL", "C.UTF-8", TRUE);
  // The daemon gets its own listening address this way too, which is how the services it activates
  // come to inherit it.
  g_subprocess_launcher_setenv (launcher, "DBUS_SYSTEM_BUS_ADDRESS",
                                bus_address.c_str (), TRUE);
  g_subprocess_launcher_set_child_setup (
      launcher, set_up_child, const_cast<ChildSetup *> (setup), nullptr);
  return launcher;
}

// The pointers borrow from args and are valid only while args is unchanged. The vector is one
// longer than args, so its last element stays the null that ends an argv: two arguments give three
// slots.
std::vector<const char *>
c_argv (const Lines &args)
{
  std::vector<const char *> argv (args.size () + 1, nullptr);
  std::transform (args.begin (), args.end (), argv.begin (),
                  [] (const std::string &arg) { return arg.c_str (); });
  return argv;
}

// Returns null after recording a non-fatal failure, so each caller has to check for null before it
// uses the process. The temporary vector from c_argv lives until the spawn call has returned. args
// must hold at least the program.
GSubprocess *
spawn (GSubprocessLauncher *launcher, const Lines &args)
{
  g_autoptr (GError) error = nullptr;
  GSubprocess *process
      = g_subprocess_launcher_spawnv (launcher, c_argv (args).data (), &error);
  if (process == nullptr)
    ADD_FAILURE () << "cannot start " << args[0] << ": " << error->message;
  return process;
}

// Timer callback of wait_for_result. Removing the source makes it fire once at most.
gboolean
set_flag (gpointer flag)
{
  *static_cast<bool *> (flag) = true;
  return G_SOURCE_REMOVE;
}

// Completion callback shared by the asynchronous calls here. The result is only lent to a
// callback, so a reference is taken, which the owner of the slot releases. A slot that is no
// longer null is also the sign that the call has finished, so it must start out null.
void
store_result (GObject *, GAsyncResult *result, gpointer slot)
{
  *static_cast<GAsyncResult **> (slot)
      = static_cast<GAsyncResult *> (g_object_ref (result));
}

// What is left until the deadline, for poll() and GLib's timeouts.
int
milliseconds_until (Clock::time_point deadline)
{
  // A deadline in the past gives 0, which makes poll() return at once instead of waiting for ever
  // as a negative value would. Clock::time_point::max () lies centuries ahead and is cut to
  // G_MAXINT, 2147483647 ms or almost 25 days, which serves as "no limit". Less than one
  // millisecond left also counts as 0.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
      deadline - Clock::now ());
  return static_cast<int> (
      std::clamp<std::chrono::milliseconds::rep> (left.count (), 0, G_MAXINT));
}

// Runs the thread's main context until an asynchronous call has stored its
// result in the slot; false if the deadline came first.
bool
wait_for_result (GAsyncResult *const &slot, Clock::time_point deadline)
{
  // The slot is a reference to the caller's pointer, so the loop sees it change when store_result
  // runs inside an iteration. The asynchronous call must have been started under the same
  // thread-default context that is iterated here, or its callback would never be dispatched. The
  // timer makes sure that a blocking iteration wakes up at the deadline. If both arrive in one
  // iteration, the result wins.
  bool late = false;
  g_autoptr (GSource) timer
      = g_timeout_source_new (milliseconds_until (deadline));
  g_source_set_callback (timer, set_flag, &late, nullptr);
  g_source_attach (timer, g_main_context_get_thread_default ());
  while (slot == nullptr && !late)
    g_main_context_iteration (g_main_context_get_thread_default (), TRUE);
  g_source_destroy (timer);
  return slot != nullptr;
}

// A main context of its own for the current scope, so that waiting here
// runs nothing else.
class ScopedContext
{
public:
  // The context exists by now, since member initialisers run before the constructor's body.
  // Asynchronous calls started after this deliver their callbacks to it, so the scope has to be
  // opened before the call and not just before the wait.
  ScopedContext () { g_main_context_push_thread_default (context_); }
  // Contexts are popped in the reverse order of pushing, so these objects must be nested like the
  // scopes they stand in.
  ~ScopedContext ()
  {
    g_main_context_pop_thread_default (context_);
    g_main_context_unref (context_);
  }
  // A copy would pop and release the same context a second time.
  ScopedContext (const ScopedContext &) = delete;
  ScopedContext &operator= (const ScopedContext &) = delete;

private:
  GMainContext *context_ = g_main_context_new ();
};

// Whether the process ended before the deadline.
bool
wait_for_exit (GSubprocess *process, Clock::time_point deadline)
{
  // Declared first so that it is destroyed last, after the result and the cancellable have been
  // released.
  ScopedContext scope;
  g_autoptr (GCancellable) cancellable = g_cancellable_new ();
  g_autoptr (GAsyncResult) result = nullptr;
  g_subprocess_wait_async (process, cancellable, store_result, &result);
  if (wait_for_result (result, deadline))
    return g_subprocess_wait_finish (process, result, nullptr);
  // Cancelling only asks the operation to end; its callback still comes. It writes to the local
  // variable result, so the function must not return before that has happened, hence the second
  // wait with no real limit. The process itself is left running and the caller decides what to do
  // with it.
  g_cancellable_cancel (cancellable);
  wait_for_result (result, Clock::time_point::max ());
  return false;
}

// poll() that a signal does not cut short, such as the SIGCHLD by which
// older GLib learns of its children's exit.
int
poll_until (pollfd *fds, size_t count, Clock::time_point deadline)
{
  // The time left is worked out anew on every turn, so repeated signals do not stretch the
  // deadline. The result is that of poll(): the number of ready descriptors, 0 when time ran out,
  // or negative for an error other than EINTR.
  int ready = 0;
  do
    ready = poll (fds, count, milliseconds_until (deadline));
  while (ready < 0 && errno == EINTR);
  return ready;
}

// A helper process whose stdout we read line by line; it is stopped with
// SIGTERM when this goes out of scope, and killed if it outlasts
// STOP_TIMEOUT.
class Helper
{
public:
  // Only stdout is piped; stderr stays that of the driver, so a helper's complaints show up in the
  // test log. The descriptor belongs to the process object's stream and is not closed separately.
  // If the start fails, process_ stays null and the methods below answer with empty or false
  // values.
  Helper (const Lines &args, const std::string &bus_address)
  {
    g_autoptr (GSubprocessLauncher) launcher
        = new_launcher (G_SUBPROCESS_FLAGS_STDOUT_PIPE, bus_address, &setup_);
    process_ = spawn (launcher, args);
    if (process_ != nullptr)
      out_fd_ = g_unix_input_stream_get_fd (
          G_UNIX_INPUT_STREAM (g_subprocess_get_stdout_pipe (process_)));
  }

  // Also reaps a helper that ended earlier or was ended by kill(), for which the wait returns at
  // once.
  ~Helper ()
  {
    if (process_ == nullptr)
      return;
    g_subprocess_send_signal (process_, SIGTERM);
    if (!wait_for_exit (process_, Clock::now () + STOP_TIMEOUT))
      {
        // SIGKILL can be neither caught nor ignored, so the wait that follows needs no deadline.
        g_subprocess_force_exit (process_);
        g_subprocess_wait (process_, nullptr, nullptr);
      }
    g_object_unref (process_);
  }

  Helper (const Helper &) = delete;
  Helper &operator= (const Helper &) = delete;

  // The next line, or "" when none came before the deadline.
  std::string
  read_line (Clock::time_point deadline)
  {
    // Lines already in the buffer are used up before the pipe is read again. One read may bring
    // part of a line: after "rea" and then "dy\nx" the result is "ready", and "x" waits for the
    // rest of its line. An empty line, the end of the output and a helper that never started also
    // give "", so callers cannot tell these from a time-out.
    for (;;)
      {
        if (auto line = take_line ())
          return *line;
        if (!fill (deadline))
          return "";
      }
  }

  // Every whole line written so far.
  Lines
  lines_so_far ()
  {
    // A deadline of now turns into a poll timeout of 0, so this drains what is in the pipe without
    // waiting for more. Lines are handed out once: a second call returns only what has arrived
    // since, and an unfinished last line stays in the buffer for later.
    while (fill (Clock::now ()))
      ;
    Lines lines;
    while (auto line = take_line ())
      lines.push_back (*line);
    return lines;
  }

  const char *
  pid () const
  {
    return process_ ? g_subprocess_get_identifier (process_) : "";
  }

  // Sends SIGKILL and returns without waiting; the destructor still reaps the process.
  void
  kill ()
  {
    if (process_ != nullptr)
      g_subprocess_force_exit (process_);
  }

  // Waits without sending any signal, so true means that the helper ended of its own accord or by
  // an earlier signal. A helper that never started gives false.
  bool
  exits_before (Clock::time_point deadline)
  {
    return process_ != nullptr && wait_for_exit (process_, deadline);
  }

private:
  // The first whole line read and not yet taken, if there is one.
  std::optional<std::string>
  take_line ()
  {
    // The newline is removed from the buffer but is not part of the line returned.
    auto end = buffer_.find ('\n');
    if (end == std::string::npos)
      return std::nullopt;
    std::string line = buffer_.substr (0, end);
    buffer_.erase (0, end + 1);
    return line;
  }

  // Adds at most one chunk to the buffer. False stands for a deadline passed, the end of the
  // output or an error alike, and tells the callers to stop asking.
  bool
  fill (Clock::time_point deadline)
  {
    if (process_ == nullptr)
      return false;
    pollfd ready = { out_fd_, POLLIN, 0 };
    // Reading only after poll() has reported the descriptor keeps read() from blocking past the
    // deadline. A closed pipe counts as ready too; read() then returns what is left and after that
    // 0.
    if (poll_until (&ready, 1, deadline) != 1)
      return false;
    char chunk[4096];
    ssize_t got = read (out_fd_, chunk, sizeof chunk);
    if (got <= 0)
      return false;
    buffer_.append (chunk, got);
    return true;
  }

  // Stays at its defaults: helpers keep their descriptors and their user, and only the death
  // signal applies to them.
  ChildSetup setup_;
  GSubprocess *process_ = nullptr;
  int out_fd_ = -1;
  std::string buffer_;
};

// A dbus-daemon of our own on an abstract socket, which needs no file and
// so leaves none behind. Services it activates see it as their system bus
// and write to its stdout.
class PrivateBus
{
public:
  // A fresh GUID in the socket name keeps tests that run side by side off each other's bus. The
  // daemon prints its address on stdout once it has set up its socket, so reading that line both
  // fetches the address and waits for the start. If it does not come, address() is empty, which
  // the fixture's SetUp checks.
  explicit PrivateBus (const char *config)
  {
    g_autofree char *guid = g_dbus_generate_guid ();
    std::string listen = std::string ("unix:abstract=sensorfind-test-") + guid;
    daemon_ = std::make_unique<Helper> (
        Lines{ DBUS_DAEMON, "--nofork", "--nopidfile", "--print-address=1",
               std::string ("--config-file=") + config, "--address=" + listen },
        listen);
    address_ = daemon_->read_line (Clock::now () + START_TIMEOUT);
  }

  const std::string &
  address () const
  {
    return address_;
  }

  // A socket path that nothing listens on.
  static std::string
  unused_address ()
  {
    // The GUID makes the path a new one on each call, so connecting fails with "No such file or
    // directory", the text that BusUnreachable expects. An abstract address would give another
    // error.
    g_autofree char *guid = g_dbus_generate_guid ();
    return std::string ("unix:path=") + g_get_tmp_dir () + "/sensorfind-no-bus-"
           + guid;
  }

  const char *
  pid () const
  {
    return daemon_->pid ();
  }

  // What the services it activated have written so far.
  Lines
  activated_output ()
  {
    return daemon_->lines_so_far ();
  }

  // Ends the daemon before the fixture goes away. Afterwards there is no Helper behind pid() and
  // activated_output(), so neither may be called; address() keeps its value.
  void
  stop ()
  {
    daemon_.reset ();
  }

private:
  std::unique_ptr<Helper> daemon_;
  std::string address_;
};

// A tool that could not be started leaves both texts empty and the status at -1, which no exit
// status or signal number can produce.
struct ToolResult
{
  std::string out;
  std::string err;
  int status = -1; // exit status, or 128 + signal
  Clock::duration took{};
};

// Where the tool's stdout leads. Only PIPE is captured, so ToolResult::out is empty for the other
// three, and their tests go by stderr and the status.
enum class Output
{
  PIPE,
  FULL_DISK,
  CLOSED,
  READER_GONE, // a pipe whose read end is closed
};

// How the tool is started, beyond its arguments and the bus.
struct RunSetup
{
  Output output = Output::PIPE;
  bool stdin_closed = false;
  bool stderr_closed = false;
  // Applied before set_env, and both come after the settings of new_launcher. A row can therefore
  // replace or remove its LC_ALL, and a name listed in both ends up set.
  Lines unset_env;
  std::vector<std::pair<std::string, std::string>> set_env;
  std::optional<User> user;
};

// Null stands for a stream that was not piped. The length comes from the GBytes, so a NUL byte in
// the output does not cut the text short. The caller keeps its reference.
std::string
take_string (GBytes *bytes)
{
  if (bytes == nullptr)
    return "";
  gsize size = 0;
  const auto *data
      = static_cast<const char *> (g_bytes_get_data (bytes, &size));
  return std::string (data, size);
}

// What a launcher such as valgrind wrote to descriptor 3: its own messages,
// kept apart from the tool's stderr and shown only with a failure.
std::string
read_launcher_log (int log_fd)
{
  // The child's descriptor 3 is a duplicate of this one and shares its file offset, which stands
  // at the end after the child has written. pread() with its own position reads from the start
  // regardless.
  std::string log;
  char chunk[4096];
  ssize_t got = 0;
  for (off_t at = 0; (got = pread (log_fd, chunk, sizeof chunk, at)) > 0;
       at += got)
    log.append (chunk, got);
  return log;
}

// Runs the tool to its end and collects what it wrote and how it exited.
ToolResult
run_tool (const Lines &args, const std::string &bus_address,
          const RunSetup &run_setup = {})
{
  // Puts the arguments after the launcher and binary given to the driver: { "valgrind",
  // "./sensorfind" } with { "-d", "fan" } makes a command of four words.
  Lines command = tool_command;
  command.insert (command.end (), args.begin (), args.end ());

  ChildSetup setup;
  setup.user = run_setup.user;
  // stderr is piped in every case; if the child closes it, the text read is simply empty. The
  // stdout pipe is requested for PIPE only, because a launcher takes either that flag or a
  // descriptor of its own for stdout, not both.
  auto flags = G_SUBPROCESS_FLAGS_STDERR_PIPE;
  if (run_setup.output == Output::PIPE)
    flags = static_cast<GSubprocessFlags> (flags
                                           | G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  if (run_setup.stdin_closed)
    setup.closed_fds.push_back (STDIN_FILENO);
  if (run_setup.output == Output::CLOSED)
    setup.closed_fds.push_back (STDOUT_FILENO);
  if (run_setup.stderr_closed)
    setup.closed_fds.push_back (STDERR_FILENO);
  g_autoptr (GSubprocessLauncher) launcher
      = new_launcher (flags, bus_address, &setup);
  // Has to follow new_launcher, whose defaults these entries override.
  for (const auto &name : run_setup.unset_env)
    g_subprocess_launcher_unsetenv (launcher, name.c_str ());
  for (const auto &[name, value] : run_setup.set_env)
    g_subprocess_launcher_setenv (launcher, name.c_str (), value.c_str (),
                                  TRUE);
  // Opening /dev/full succeeds and each write to it fails with ENOSPC, just as on a full disk. The
  // launcher takes over the descriptor.
  if (run_setup.output == Output::FULL_DISK)
    g_subprocess_launcher_take_stdout_fd (launcher,
                                          open ("/dev/full", O_WRONLY));
  if (run_setup.output == Output::READER_GONE)
    {
      // The read end is closed before the tool starts, and the tool gets only the write end. With
      // a read end still open anywhere, a short result would fit into the pipe's buffer and no
      // SIGPIPE would be raised.
      int ends[2] = { -1, -1 };
      if (pipe (ends) == 0)
        {
          close (ends[0]);
          g_subprocess_launcher_take_stdout_fd (launcher, ends[1]);
        }
    }
  // An anonymous file rather than a pipe: nobody has to read it while the tool runs, and a
  // talkative launcher cannot block on it. The launcher owns the duplicate that becomes descriptor
  // 3, while log_fd stays here for reading afterwards.
  int log_fd = memfd_create ("launcher-log", MFD_CLOEXEC);
  g_subprocess_launcher_take_fd (launcher, dup (log_fd), 3);

  auto started = Clock::now ();
  ToolResult run;
  g_autoptr (GSubprocess) process = spawn (launcher, command);
  if (process == nullptr)
    {
      close (log_fd);
      return run;
    }

  // Declared outside the inner scope because the finish call below still needs it after the
  // context has been popped.
  g_autoptr (GAsyncResult) result = nullptr;
  {
    ScopedContext scope;
    // Reads stdout and stderr together while the tool runs, so that it cannot stall on a full
    // pipe. The context was pushed first, and the callback arrives there.
    g_subprocess_communicate_async (process, nullptr, nullptr, store_result,
                                    &result);
    if (!wait_for_result (result, Clock::now () + RUN_TIMEOUT))
      {
        ADD_FAILURE () << "sensorfind did not finish in time";
        // After the kill the operation still has to complete, since its callback writes to result
        // and the finish call needs that value. Output written up to the kill can then be shown
        // with the failure.
        g_subprocess_force_exit (process);
        wait_for_result (result, Clock::time_point::max ());
      }
  }

  g_autoptr (GBytes) out = nullptr;
  g_autoptr (GBytes) err = nullptr;
  g_subprocess_communicate_finish (process, result, &out, &err, nullptr);
  run.out = take_string (out);
  run.err = take_string (err);
  // The shell's convention: a tool ended by signal 13 gives 141, which keeps signals apart from
  // the small exit statuses the tests expect.
  run.status = g_subprocess_get_if_exited (process)
                   ? g_subprocess_get_exit_status (process)
                   : 128 + g_subprocess_get_term_sig (process);
  run.took = Clock::now () - started;

  std::string launcher_log = read_launcher_log (log_fd);
  close (log_fd);
  if (!launcher_log.empty ())
    std::cerr << "[launcher's own messages]\n" << launcher_log;
  return run;
}

const std::string CONTROLLER_PATH = "/com/vorn/TemperatureController";
const std::string STARTUP_CALL = CONTROLLER_PATH
                                 + " org.freedesktop.DBus.Properties.GetAll "
                                   "('com.vorn.TemperatureController',)";

std::string
probe_call (int sensor_id)
{
  return CONTROLLER_PATH
         + " com.vorn.TemperatureController.GetTemperatureName ("
         + std::to_string (sensor_id) + ",)";
}

// What the controller should have been sent by a lookup that asked for the
// ids 0 to last_id: the proxy's start-up call, then one call per id.
Lines
calls_probing_up_to (int last_id)
{
  // last_id is included: 1 gives three calls, the start-up call and ids 0 and 1. With -1 the
  // start-up call would remain, so a test that expects no calls at all compares with an empty list
  // instead.
  Lines calls = { STARTUP_CALL };
  for (int id = 0; id <= last_id; id++)
    calls.push_back (probe_call (id));
  return calls;
}

// Compared byte for byte, so a new option or a reworded description has to be repeated here with
// the same column spacing. The ellipsis is the single UTF-8 character.
const std::string HELP = "Usage:\n"
                         "  sensorfind [OPTION…]\n"
                         "\n"
                         "Help Options:\n"
                         "  -h, --help          Show help options\n"
                         "\n"
                         "Application Options:\n"
                         "  -d, --debug-all     Enable debug output prints\n"
                         "\n";
// On stderr the same help is followed by one more line break.
const std::string HELP_ON_ERROR = HELP + "\n";

// The position sets the id: cpu-thermal is 0, gpu-thermal 1, battery 2, ambient 3 and modem 4, so
// 5 is the first id the controller rejects. Many expected traces rest on this order.
const Lines FIVE_SENSORS
    = { "--sensor=cpu-thermal", "--sensor=gpu-thermal", "--sensor=battery",
        "--sensor=ambient", "--sensor=modem" };

// The trace of a lookup of gpu-thermal among FIVE_SENSORS.
const std::string GPU_TRACE = "Converting gpu-thermal to id\n"
                              "Trying sensor_id 0\n"
                              "sensor_id 0 = cpu-thermal\n"
                              "Trying sensor_id 1\n"
                              "sensor_id 1 = gpu-thermal\n"
                              "Found matching sensor_id 1\n"
                              "1\n";

// Gives each test a bus of its own and, if the test asks for one, a controller on it. Tests call
// start_controller, run the tool to its end and only then compare calls(). Derived fixtures differ
// in the bus configuration they hand to the constructor.
class SensorfindTest : public ::testing::Test
{
protected:
  explicit SensorfindTest (const char *bus_config = PRIVATE_BUS_CONFIG)
      : bus_ (bus_config)
  {
  }

  void
  SetUp () override
  {
    // Checked here and not in the constructor, because a fatal assertion returns from its function
    // and cannot be used in a constructor.
    ASSERT_FALSE (bus_.address ().empty ()) << "the private bus did not start";
  }

  // Waits for "ready" so that the tool never races the controller's start, and takes that line out
  // of the output, which leaves only calls for calls() to return. The assertion ends just this
  // function, which is why tests wrap the call in ASSERT_NO_FATAL_FAILURE.
  void
  start_controller (const Lines &args)
  {
    Lines command = { STAND_IN_CONTROLLER };
    command.insert (command.end (), args.begin (), args.end ());
    controller_ = std::make_unique<Helper> (command, bus_.address ());
    ASSERT_EQ (controller_->read_line (Clock::now () + START_TIMEOUT), "ready");
  }

  ToolResult
  run_sensorfind (const Lines &args, const RunSetup &setup = {})
  {
    return run_tool (args, bus_.address (), setup);
  }

  // Every call the controller has received so far.
  Lines
  calls ()
  {
    // Reading uses the lines up, so a second call in the same test returns only newer ones.
    return controller_ ? controller_->lines_so_far () : Lines{};
  }

  // Declared before the controller so that it is destroyed after it: the controller is stopped
  // while its bus still runs.
  PrivateBus bus_;
  std::unique_ptr<Helper> controller_;
};

// The fixture for tables that run on the default bus. A table that chooses its bus by row needs a
// constructor of its own, as PolicyTest has.
template <typename Row>
class TableTest : public SensorfindTest,
                  public ::testing::WithParamInterface<Row>
{
};

// Table rows carry a name for the test's name and its failure messages.
template <typename Case>
auto
operator<< (std::ostream &os, const Case &row) -> decltype (row.name, os)
{
  // The comma expression in the return type has the type of os, and it rules this overload out for
  // types without a name member. Rows that are plain Lines, strings or tuples therefore keep
  // googletest's own printing.
  return os << row.name;
}

// googletest accepts only letters, digits and underscores in such names, and each has to be unique
// within its table. Tables that pass no name function are numbered instead.
template <typename Case>
std::string
case_name (const ::testing::TestParamInfo<Case> &info)
{
  return info.param.name;
}

// Command-line errors: a message on stderr, status 1, and no lookup at all.
struct UsageErrorCase
{
  const char *name;
  Lines args;
  std::string err;
};

using UsageErrorTest = TableTest<UsageErrorCase>;

const char TRY_HELP[] = "Try -? or --help for more information.\n";

// The rows fall into three groups: the wrong number of names brings the full help, an unknown
// option is quoted as it was typed, and a value on the long switch is refused even when it is
// empty. After "--" the word "-d" is a name, so together with cpu-thermal it makes two names and
// not a name and a switch.
INSTANTIATE_TEST_SUITE_P (
    CommandLine, UsageErrorTest,
    ::testing::Values (
        UsageErrorCase{ "NoArguments", {}, HELP_ON_ERROR },
        UsageErrorCase{ "OnlyTheSwitch", { "-d" }, HELP_ON_ERROR },
        UsageErrorCase{
            "TwoNames", { "cpu-thermal", "battery" }, HELP_ON_ERROR },
        UsageErrorCase{ "TwoNamesAroundTerminator",
                        { "cpu-thermal", "--", "-d" },
                        HELP_ON_ERROR },
        UsageErrorCase{ "OnlyTerminator", { "--" }, HELP_ON_ERROR },
        UsageErrorCase{ "UnknownLongOption",
                        { "--verbose", "cpu-thermal" },
                        std::string ("Unknown option --verbose\n") + TRY_HELP },
        UsageErrorCase{ "UnknownShortOption",
                        { "cpu-thermal", "-x" },
                        std::string ("Unknown option -x\n") + TRY_HELP },
        UsageErrorCase{ "ValueOnShortSwitch",
                        { "-d=yes", "cpu-thermal" },
                        std::string ("Unknown option -d=yes\n") + TRY_HELP },
        UsageErrorCase{ "ValueOnLongSwitch",
                        { "--debug-all=yes", "cpu-thermal" },
                        std::string ("Option --debug-all takes no value\n")
                            + TRY_HELP },
        UsageErrorCase{ "NoOnLongSwitch",
                        { "cpu-thermal", "--debug-all=no" },
                        std::string ("Option --debug-all takes no value\n")
                            + TRY_HELP },
        UsageErrorCase{ "EmptyValueOnLongSwitch",
                        { "--debug-all=", "cpu-thermal" },
                        std::string ("Option --debug-all takes no value\n")
                            + TRY_HELP }),
    case_name<UsageErrorCase>);

TEST_P (UsageErrorTest, ReportsOnStderrAndLooksNothingUp)
{
  // No call is expected, yet a working controller runs, since otherwise a lookup made by mistake
  // would leave no trace to compare.
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (GetParam ().args);
  EXPECT_EQ (run.out, "");
  EXPECT_EQ (run.err, GetParam ().err);
  EXPECT_EQ (run.status, 1);
  EXPECT_EQ (calls (), Lines{});
}

using HelpTest = TableTest<Lines>;

// The last row shows that a request for help wins over a name that could have been looked up.
INSTANTIATE_TEST_SUITE_P (CommandLine, HelpTest,
                          ::testing::Values (Lines{ "-h" }, Lines{ "--help" },
                                             Lines{ "-?" },
                                             Lines{ "cpu-thermal", "--help" }));

TEST_P (HelpTest, PrintsHelpOnStdoutAndLooksNothingUp)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (GetParam ());
  EXPECT_EQ (run.out, HELP);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), Lines{});
}

// Lookups that reach the controller: the result line is printed, status 0.
struct LookupCase
{
  const char *name;
  Lines controller_args;
  Lines args;
  std::string out;
  // The last id asked for, whether it matched, was rejected or was the last one allowed: 2 for
  // battery, 5 for a name unknown among five sensors, 99 when the limit ends the search.
  int last_probed_id;
};

using LookupTest = TableTest<LookupCase>;

// The end of a traced search through FIVE_SENSORS. The rejection of id 5 is what stops it, and the
// result is -1 on stdout, still with status 0.
const std::string NO_MATCH_AMONG_FIVE
    = "Trying sensor_id 5\n"
      "Failed to get temperature name for id 5 "
      "(GDBus.Error:com.vorn.TemperatureController.Error.NoSuchSensor: "
      "No sensor has id 5)\n"
      "-1\n";

// Traces and result share stdout, and the result is always the last line. The untraced rows show
// that names are compared whole: another case, a blank on either side, a prefix or an extension
// gives -1 after all five sensors. An empty argument is a name like any other. With 150 sensors,
// sensor-99 is the last that can be found and sensor-100 gives -1, although the controller knows
// it.
INSTANTIATE_TEST_SUITE_P (
    Lookup, LookupTest,
    ::testing::Values (
        LookupCase{ "MatchAtIdZeroTraced",
                    FIVE_SENSORS,
                    { "-d", "cpu-thermal" },
                    "Converting cpu-thermal to id\n"
                    "Trying sensor_id 0\n"
                    "sensor_id 0 = cpu-thermal\n"
                    "Found matching sensor_id 0\n"
                    "0\n",
                    0 },
        LookupCase{ "MatchAtIdOneTraced",
                    FIVE_SENSORS,
                    { "--debug-all", "gpu-thermal" },
                    GPU_TRACE,
                    1 },
        LookupCase{ "SwitchAfterName",
                    FIVE_SENSORS,
                    { "gpu-thermal", "-d" },
                    GPU_TRACE,
                    1 },
        LookupCase{ "MatchQuiet", FIVE_SENSORS, { "battery" }, "2\n", 2 },
        LookupCase{ "MatchAtLastKnownId", FIVE_SENSORS, { "modem" }, "4\n", 4 },
        LookupCase{ "NoMatchTraced",
                    FIVE_SENSORS,
                    { "-d", "fan" },
                    "Converting fan to id\n"
                    "Trying sensor_id 0\nsensor_id 0 = cpu-thermal\n"
                    "Trying sensor_id 1\nsensor_id 1 = gpu-thermal\n"
                    "Trying sensor_id 2\nsensor_id 2 = battery\n"
                    "Trying sensor_id 3\nsensor_id 3 = ambient\n"
                    "Trying sensor_id 4\nsensor_id 4 = modem\n"
                        + NO_MATCH_AMONG_FIVE,
                    5 },
        LookupCase{ "CaseDiffers", FIVE_SENSORS, { "Battery" }, "-1\n", 5 },
        LookupCase{ "TrailingBlank", FIVE_SENSORS, { "battery " }, "-1\n", 5 },
        LookupCase{ "LeadingBlank", FIVE_SENSORS, { " battery" }, "-1\n", 5 },
        LookupCase{ "PrefixOfName", FIVE_SENSORS, { "batt" }, "-1\n", 5 },
        LookupCase{ "NameExtended", FIVE_SENSORS, { "battery2" }, "-1\n", 5 },
        LookupCase{ "LowestOfDuplicates",
                    { "--sensor=cpu", "--sensor=dup", "--sensor=dup" },
                    { "dup" },
                    "1\n",
                    1 },
        LookupCase{ "EmptyName",
                    { "--sensor=cpu", "--sensor=", "--sensor=gpu" },
                    { "" },
                    "1\n",
                    1 },
        LookupCase{ "Utf8NameTraced",
                    { "--sensor=Außen", "--sensor=Température" },
                    { "-d", "Température" },
                    "Converting Température to id\n"
                    "Trying sensor_id 0\n"
                    "sensor_id 0 = Außen\n"
                    "Trying sensor_id 1\n"
                    "sensor_id 1 = Température\n"
                    "Found matching sensor_id 1\n"
                    "1\n",
                    1 },
        LookupCase{ "DashNameAfterTerminator",
                    { "--sensor=cpu", "--sensor=-d" },
                    { "--", "-d" },
                    "1\n",
                    1 },
        LookupCase{ "SwitchValueLookalikeAfterTerminator",
                    { "--sensor=--debug-all=no" },
                    { "-d", "--", "--debug-all=no" },
                    "Converting --debug-all=no to id\n"
                    "Trying sensor_id 0\n"
                    "sensor_id 0 = --debug-all=no\n"
                    "Found matching sensor_id 0\n"
                    "0\n",
                    0 },
        LookupCase{ "TerminatorAsName",
                    { "--sensor=cpu", "--sensor=--" },
                    { "--", "--" },
                    "1\n",
                    1 },
        LookupCase{ "MatchAtLastProbedId",
                    { "--count=150" },
                    { "sensor-99" },
                    "99\n",
                    99 },
        LookupCase{ "NameBeyondProbedIds",
                    { "--count=150" },
                    { "sensor-100" },
                    "-1\n",
                    99 }),
    case_name<LookupCase>);

TEST_P (LookupTest, PrintsResultAndProbesInOrder)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (GetParam ().controller_args));
  ToolResult run = run_sensorfind (GetParam ().args);
  EXPECT_EQ (run.out, GetParam ().out);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (GetParam ().last_probed_id));
}

TEST_F (SensorfindTest, TracesAllHundredProbesAndNoMore)
{
  ASSERT_NO_FATAL_FAILURE (start_controller ({ "--count=150" }));
  std::string trace = "Converting absent to id\n";
  // The controller has 150 sensors, so no id is rejected and only the limit of 100 ids, 0 to 99,
  // ends the search. For that reason no "Failed" line comes before the -1.
  for (int id = 0; id < 100; id++)
    trace += "Trying sensor_id " + std::to_string (id) + "\nsensor_id "
             + std::to_string (id) + " = sensor-" + std::to_string (id) + "\n";
  ToolResult run = run_sensorfind ({ "-d", "absent" });
  EXPECT_EQ (run.out, trace + "-1\n");
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (99));
}

// A reply whose body is not one string ends the search, even though the
// wanted name is reported by a later id.
using OddReplyTest = TableTest<const char *>;

// Replies in GVariant text form: a number, two strings, an empty tuple, a string inside a variant,
// an object path and an array of strings. Several contain the wanted text but not as a single
// string.
INSTANTIATE_TEST_SUITE_P (Lookup, OddReplyTest,
                          ::testing::Values ("(42,)", "('gpu', 'gpu')", "()",
                                             "(<'gpu'>,)",
                                             "(objectpath '/gpu',)",
                                             "(['gpu'],)"));

TEST_P (OddReplyTest, EndsSearchWithoutMatch)
{
  // The option reads id, "=", reply, for instance "--odd-reply=1=(42,)". Id 2 is named gpu as
  // well, so a search that carried on past id 1 would print 2 and not -1. Unlike an error, such a
  // reply adds no line to the trace.
  ASSERT_NO_FATAL_FAILURE (
      start_controller ({ "--sensor=cpu", "--sensor=gpu", "--sensor=gpu",
                          std::string ("--odd-reply=1=") + GetParam () }));
  ToolResult run = run_sensorfind ({ "-d", "gpu" });
  EXPECT_EQ (run.out, "Converting gpu to id\n"
                      "Trying sensor_id 0\n"
                      "sensor_id 0 = cpu\n"
                      "Trying sensor_id 1\n"
                      "-1\n");
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (1));
}

TEST_F (SensorfindTest, ServiceLeavingMidSearchEndsIt)
{
  // The controller records the call for id 2 and leaves the bus without answering, so the
  // dbus-daemon sends the NoReply error in its place. The wanted modem has id 3, which must not be
  // asked for any more.
  ASSERT_NO_FATAL_FAILURE (
      start_controller ({ "--sensor=cpu", "--sensor=gpu", "--sensor=battery",
                          "--sensor=modem", "--vanish-at=2" }));
  ToolResult run = run_sensorfind ({ "-d", "modem" });
  EXPECT_EQ (run.out,
             "Converting modem to id\n"
             "Trying sensor_id 0\nsensor_id 0 = cpu\n"
             "Trying sensor_id 1\nsensor_id 1 = gpu\n"
             "Trying sensor_id 2\n"
             "Failed to get temperature name for id 2 "
             "(GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message "
             "recipient disconnected from message bus without replying)\n"
             "-1\n");
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (2));
}

TEST_F (SensorfindTest, ServiceAbsentFromBus)
{
  ASSERT_NO_FATAL_FAILURE (start_controller ({ "--unowned", "--sensor=cpu" }));
  ToolResult run = run_sensorfind ({ "-d", "cpu" });
  EXPECT_EQ (run.out,
             "Converting cpu to id\n"
             "Trying sensor_id 0\n"
             "Failed to get temperature name for id 0 "
             "(GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The "
             "name com.vorn.TemperatureController was not provided by any "
             ".service files)\n"
             "-1\n");
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), Lines{});
}

TEST_F (SensorfindTest, StandInLeavesWithItsBus)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  bus_.stop ();
  EXPECT_TRUE (controller_->exits_before (Clock::now () + START_TIMEOUT));
}

// Run on its own by KilledDriverLeavesNothingBehind: holds a bus and a
// stand-in until the driver is killed.
TEST_F (SensorfindTest, DISABLED_HoldBusUntilKilled)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  // The waiting test splits this line at its blanks into the word and two process ids. std::endl
  // flushes it, which matters because the pause below would otherwise keep it in the buffer.
  std::cout << "helpers " << bus_.pid () << ' ' << controller_->pid ()
            << std::endl;
  pause ();
}

// A process descriptor, readable once the process has ended.
int
open_process (const std::string &pid)
{
  // Made as a raw system call, so no C library wrapper is needed. The descriptor stays tied to
  // this one process even if its id is used again later. On failure it is -1 with errno set.
  return static_cast<int> (syscall (SYS_pidfd_open, std::stoi (pid), 0));
}

TEST (Harness, KilledDriverLeavesNothingBehind)
{
  g_autofree char *self = g_file_read_link ("/proc/self/exe", nullptr);
  // Starts this test binary again, limited to the one disabled test. The arguments after "--"
  // merely satisfy main, which insists on a command for the tool; that test never runs it.
  Helper driver ({ self, "--gtest_also_run_disabled_tests",
                   "--gtest_filter=*DISABLED_HoldBusUntilKilled", "--",
                   "sensorfind" },
                 "");
  auto deadline = Clock::now () + START_TIMEOUT;
  std::string line;
  // Skips what googletest prints before the test's own line.
  while (!g_str_has_prefix (line.c_str (), "helpers ")
         && Clock::now () < deadline)
    line = driver.read_line (deadline);
  g_auto (GStrv) pids = g_strsplit (line.c_str (), " ", 0);
  ASSERT_EQ (g_strv_length (pids), 3u) << "no helpers started: " << line;

  std::vector<pollfd> helpers;
  for (int i = 1; i <= 2; i++)
    {
      // Opened while the driver still lives, so that the descriptors surely refer to its helpers
      // and not to later processes with the same ids.
      helpers.push_back ({ open_process (pids[i]), POLLIN, 0 });
      if (helpers.back ().fd < 0 && errno == ENOSYS)
        FAIL () << "this kernel lacks pidfd_open (Linux 5.3 or later), "
                   "which this test needs to watch the helpers end";
    }
  ASSERT_TRUE (
      std::all_of (helpers.begin (), helpers.end (),
                   [] (const pollfd &helper) { return helper.fd >= 0; }))
      << "a helper had ended before its driver";
  // SIGKILL gives the driver no chance to run destructors, so only the death signal set in
  // set_up_child can end its helpers.
  driver.kill ();

  int ended = 0;
  deadline = Clock::now () + START_TIMEOUT;
  while (ended < 2
         && poll_until (helpers.data (), helpers.size (), deadline) > 0)
    for (auto &helper : helpers)
      if (helper.revents != 0)
        {
          // poll() ignores entries with a negative descriptor and clears their revents, so a
          // helper that has ended is counted once and does not wake the loop again.
          close (helper.fd);
          helper.fd = -1;
          ended++;
        }
  EXPECT_EQ (ended, 2) << "the bus or the stand-in outlived its driver";
  for (const auto &helper : helpers)
    if (helper.fd >= 0)
      close (helper.fd);
}

// A helper that ignores SIGTERM still ends with its scope, within a bound.
TEST (Harness, TeardownKillsHelperThatIgnoresSigterm)
{
  auto started = Clock::now ();
  {
    // The trap is set before "ready" is printed, so SIGTERM cannot arrive too early. An ignored
    // signal stays ignored across exec, and exec makes sleep take the shell's place, so the later
    // SIGKILL hits the sleeping process itself. The limit of 30 + 5 seconds lies far below the 600
    // it would sleep.
    Helper stubborn (
        { "/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 600" }, "");
    ASSERT_EQ (stubborn.read_line (Clock::now () + START_TIMEOUT), "ready");
  }
  EXPECT_LT (Clock::now () - started, START_TIMEOUT + STOP_TIMEOUT);
}

TEST_F (SensorfindTest, BusUnreachable)
{
  // Without a connection there is no probe, so the trace goes straight from the first line to the
  // connection error. The result is -1 with status 0, as for an unknown name.
  for (const char *flag : { "-d", "--debug-all" })
    {
      ToolResult run = run_tool ({ flag, "cpu" }, bus_.unused_address ());
      EXPECT_EQ (run.out, "Converting cpu to id\n"
                          "Could not open dbus connection: Could not "
                          "connect: No such file or directory\n"
                          "-1\n");
      EXPECT_EQ (run.err, "");
      EXPECT_EQ (run.status, 0);
    }
  ToolResult quiet = run_tool ({ "cpu" }, bus_.unused_address ());
  EXPECT_EQ (quiet.out, "-1\n");
  EXPECT_EQ (quiet.err, "");
  EXPECT_EQ (quiet.status, 0);
}

// Names are bytes: the trace shows them as given and as reported, whatever
// the locale, and only the tool's own lines reach stdout, whatever GLib's
// log settings are.
struct EnvironmentCase
{
  const char *name;
  RunSetup setup;
  Lines controller_args;
  Lines args;
  std::string out;
  int last_probed_id;
};

using EnvironmentTest = TableTest<EnvironmentCase>;

// Lets a table row state only its environment; everything else keeps the defaults of RunSetup.
RunSetup
with_env (Lines unset, std::vector<std::pair<std::string, std::string>> set)
{
  RunSetup setup;
  setup.unset_env = std::move (unset);
  setup.set_env = std::move (set);
  return setup;
}

const Lines ACCENTED_SENSORS = { "--sensor=Außen", "--sensor=Température" };
const std::string ACCENTED_TRACE = "Converting Température to id\n"
                                   "Trying sensor_id 0\n"
                                   "sensor_id 0 = Außen\n"
                                   "Trying sensor_id 1\n"
                                   "sensor_id 1 = Température\n"
                                   "Found matching sensor_id 1\n"
                                   "1\n";
// LC_ALL overrides the others, so setting that one is enough for a locale, but to have none at all
// each of them must go, since the rest are inherited from whoever runs the tests.
const Lines LOCALE_VARIABLES
    = { "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG", "LANGUAGE" };

// The tool may not convert names to the locale's character set, so the same bytes are expected
// under C and POSIX as under UTF-8. In the row with the invalid name, the lone byte e9 differs
// from the pair c3 a9 of the sensor's name; id 0 does not match and the search ends at id 1. The
// last two rows turn on GLib's debug messages and expect stdout to stay the same.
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
    case_name<EnvironmentCase>);

// The library's own log lines, if it writes any, go to stderr.
bool
only_library_log_lines (const std::string &err)
{
  // GLib starts a log line with the program's name in brackets, or with "process" while no name is
  // set. Empty lines pass, among them the empty piece after the last line break, and so does an
  // empty stderr.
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

// Two values combined with two give four tests, named for instance MessageTraced and AllQuiet.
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
  Lines args = { "gpu-thermal" };
  if (traced)
    args.insert (args.begin (), "-d");
  ToolResult run
      = run_sensorfind (args, with_env ({}, { { "G_DBUS_DEBUG", what } }));
  // Both halves count: stdout must be exact, while stderr must hold a dump and the name of the
  // method called, which shows that the dump was really switched on.
  EXPECT_EQ (run.out, traced ? GPU_TRACE : "1\n");
  EXPECT_NE (run.err.find ("GDBus-debug:Message:"), std::string::npos)
      << run.err;
  EXPECT_NE (run.err.find ("'GetTemperatureName'"), std::string::npos)
      << run.err;
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (1));
}

// The bus's texts for a denied call or a failed start carry process ids and
// differ between dbus versions: keep each error's name, not its message.
std::string
without_bus_messages (const std::string &out)
{
  // An AccessDenied error of whatever wording becomes
  // "(GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: ...)". The match runs to the last
  // bracket on the line, so brackets inside the message go too. Errors under the controller's own
  // name do not match and are compared in full.
  static const std::regex bus_error ("(GDBus\\.Error:org\\.freedesktop\\."
                                     "DBus\\.Error\\.[A-Za-z.]+: )[^\n]*\\)\n");
  return std::regex_replace (out, bus_error, "$1...)\n");
}

// Whether a user other than the file's owner can reach and run it.
bool
runnable_by_others (const std::string &path)
{
  // Checks the execute bit for others on the file and then on every directory above it:
  // /root/build/tool fails at /root if that has mode 700. The path must be absolute, since a
  // relative one shortens to "." and never reaches "/".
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

// On a bus with a device's system bus policy, where method calls are denied
// unless the service's own policy allows them. There only root may own the
// service's name, as on a device.
struct PolicyCase
{
  const char *name;
  const char *bus_config;
  bool unprivileged_caller;
  std::string out;
  int last_called_id; // -1: no call reaches the service
};

class PolicyTest : public SensorfindTest,
                   public ::testing::WithParamInterface<PolicyCase>
{
protected:
  // googletest sets the parameter before it builds the fixture, so the row can already choose the
  // bus here.
  PolicyTest () : SensorfindTest (GetParam ().bus_config) {}

  void
  SetUp () override
  {
    // Skipping in SetUp keeps the test's body from running.
    if (geteuid () != 0)
      GTEST_SKIP () << "only root may own the service's name here";
    SensorfindTest::SetUp ();
  }
};

// In the denied row the policy stops the start-up call as well, without ending the lookup: the
// trace still goes on to id 0, and only that error is shown.
INSTANTIATE_TEST_SUITE_P (
    Bus, PolicyTest,
    ::testing::Values (
        PolicyCase{ "CallsAllowed", CALLABLE_BUS_CONFIG, false, GPU_TRACE, 1 },
        PolicyCase{ "CallsAllowedUnprivilegedCaller", CALLABLE_BUS_CONFIG, true,
                    GPU_TRACE, 1 },
        PolicyCase{ "CallsDenied", UNCALLABLE_BUS_CONFIG, false,
                    "Converting gpu-thermal to id\n"
                    "Trying sensor_id 0\n"
                    "Failed to get temperature name for id 0 "
                    "(GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: "
                    "...)\n"
                    "-1\n",
                    -1 }),
    case_name<PolicyCase>);

TEST_P (PolicyTest, LooksUpAsThePolicyAllows)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  RunSetup setup;
  if (GetParam ().unprivileged_caller)
    {
      // Only the unprivileged row changes user, and only for the tool; the controller stays with
      // root, which must own the name.
      const passwd *nobody = getpwnam ("nobody");
      ASSERT_NE (nobody, nullptr);
      // Looks at the launcher and the binary alike. If nobody could not execute one of them, the
      // run would fail for a reason that has nothing to do with the bus policy, so the test is
      // skipped instead. Words that are not absolute paths of regular files are passed over.
      for (const auto &part : tool_command)
        if (g_path_is_absolute (part.c_str ())
            && g_file_test (part.c_str (), G_FILE_TEST_IS_REGULAR)
            && !runnable_by_others (part))
          GTEST_SKIP () << part << " cannot be run by another user";
      // The ids are copied, because getpwnam() returns storage that later calls may overwrite.
      setup.user = User{ nobody->pw_uid, nobody->pw_gid };
    }
  ToolResult run = run_sensorfind ({ "-d", "gpu-thermal" }, setup);
  EXPECT_EQ (without_bus_messages (run.out), GetParam ().out);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  Lines expected_calls;
  if (GetParam ().last_called_id >= 0)
    expected_calls = calls_probing_up_to (GetParam ().last_called_id);
  EXPECT_EQ (calls (), expected_calls);
}

// The service is not running but can be started by the bus.
class ActivationTest : public SensorfindTest
{
protected:
  ActivationTest () : SensorfindTest (ACTIVATION_BUS_CONFIG) {}
};

TEST_F (ActivationTest, FirstLookupStartsTheService)
{
  // No controller is started here, so the request itself has to make the bus launch one. Its
  // sensors come from the bus's service configuration, which must give cpu-thermal id 0 and
  // gpu-thermal id 1 for the trace to fit.
  ToolResult run = run_sensorfind ({ "-d", "gpu-thermal" });
  EXPECT_EQ (run.out, GPU_TRACE);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  // Its "ready" comes once it owns its name, before or after the first call
  // that the bus queued for it.
  Lines calls = bus_.activated_output ();
  // Since "ready" can stand anywhere among the calls, it is removed wherever it occurs and the
  // order of the remaining lines is compared.
  calls.erase (std::remove (calls.begin (), calls.end (), "ready"),
               calls.end ());
  EXPECT_EQ (calls, calls_probing_up_to (1));
}

class FailingActivationTest : public SensorfindTest
{
protected:
  FailingActivationTest () : SensorfindTest (FAILING_ACTIVATION_BUS_CONFIG) {}
};

TEST_F (FailingActivationTest, FailedStartEndsTheLookupPromptly)
{
  ToolResult run = run_sensorfind ({ "-d", "gpu-thermal" });
  // Here creating the proxy already fails, so there is no "Trying" line, unlike a service that
  // nothing can start. Status 2 in the text is that of the command the bus tried to run.
  EXPECT_EQ (run.out, "Converting gpu-thermal to id\n"
                      "Could not open dbus connection: Error calling "
                      "StartServiceByName for com.vorn.TemperatureController: "
                      "Process com.vorn.TemperatureController exited with "
                      "status 2\n"
                      "-1\n");
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  // Far within the library's 25 s call timeout.
  EXPECT_LT (run.took, std::chrono::seconds (10));
}

// A result that could not be written is a failure, not a quiet success. A
// reader that went away ends the tool as it ends any filter in a pipeline,
// by SIGPIPE, with nothing on stderr.
struct LostOutputCase
{
  const char *name;
  RunSetup setup;
  Lines args;
  std::string err;
  int status;
};

using LostOutputTest = TableTest<LostOutputCase>;

// Followed in the expected text by the system's description of the error.
const char WRITE_FAILED[] = "Failed to write to standard output: ";
const std::string BAD_DESCRIPTOR
    = std::string (WRITE_FAILED) + "Bad file descriptor\n";
// Built the same way as the status in run_tool.
constexpr int KILLED_BY_SIGPIPE = 128 + SIGPIPE;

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

// With descriptors 0 and 1 both closed, the next files or sockets the tool opens would get those
// numbers, and the result could end up in its bus connection. The rows with closed stdin demand
// "Bad file descriptor" all the same. A full disk must be noticed although opening it worked, and
// a closed stdout although the tool never opened it itself.
INSTANTIATE_TEST_SUITE_P (
    Output, LostOutputTest,
    ::testing::Values (
        LostOutputCase{ "FullDisk",
                        with_stdout (Output::FULL_DISK),
                        { "gpu-thermal" },
                        std::string (WRITE_FAILED)
                            + "No space left on device\n",
                        1 },
        LostOutputCase{ "FullDiskTraced",
                        with_stdout (Output::FULL_DISK),
                        { "-d", "gpu-thermal" },
                        std::string (WRITE_FAILED)
                            + "No space left on device\n",
                        1 },
        LostOutputCase{ "ClosedStdout",
                        with_stdout (Output::CLOSED),
                        { "gpu-thermal" },
                        BAD_DESCRIPTOR,
                        1 },
        LostOutputCase{ "ClosedStdoutTraced",
                        with_stdout (Output::CLOSED),
                        { "-d", "gpu-thermal" },
                        BAD_DESCRIPTOR,
                        1 },
        LostOutputCase{ "ClosedStdinAndStdout",
                        with_stdout (Output::CLOSED, true),
                        { "gpu-thermal" },
                        BAD_DESCRIPTOR,
                        1 },
        LostOutputCase{ "ClosedStdinAndStdoutTraced",
                        with_stdout (Output::CLOSED, true),
                        { "-d", "gpu-thermal" },
                        BAD_DESCRIPTOR,
                        1 },
        // Nothing can be seen on a closed stderr; the status still tells.
        LostOutputCase{ "AllClosedTraced",
                        with_stdout (Output::CLOSED, true, true),
                        { "-d", "gpu-thermal" },
                        "",
                        1 },
        LostOutputCase{ "ReaderGone",
                        with_stdout (Output::READER_GONE),
                        { "gpu-thermal" },
                        "",
                        KILLED_BY_SIGPIPE },
        LostOutputCase{ "ReaderGoneTraced",
                        with_stdout (Output::READER_GONE),
                        { "-d", "gpu-thermal" },
                        "",
                        KILLED_BY_SIGPIPE }),
    case_name<LostOutputCase>);

TEST_P (LostOutputTest, ReportsTheWriteErrorAndFails)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (GetParam ().args, GetParam ().setup);
  EXPECT_EQ (run.err, GetParam ().err);
  EXPECT_EQ (run.status, GetParam ().status);
  // The lookup is complete in all rows, traced ones included, so a lost trace line must not end
  // the tool before it has asked for id 1.
  EXPECT_EQ (calls (), calls_probing_up_to (1));
}

} // namespace

int
main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  // googletest has already taken its own options out of argv. Everything after the first "--"
  // becomes the command; a further "--" belongs to that command.
  for (int i = 1; i < argc; i++)
    if (g_strcmp0 (argv[i], "--") == 0)
      {
        tool_command.assign (argv + i + 1, argv + argc);
        break;
      }
  // Listing the tests runs none of them, so it works without a command.
  if (tool_command.empty () && !GTEST_FLAG_GET (list_tests))
    {
      g_printerr ("Usage: %s [GTEST-OPTION…] -- [LAUNCHER…] SENSORFIND\n",
                  argv[0]);
      // Differs from the 1 that failed tests return, so a wrong call can be told from a failure.
      return 2;
    }
  return RUN_ALL_TESTS ();
}
