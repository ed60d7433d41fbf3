// Processes: the command under test and the helpers, started as a setup
// says, with what they write read as it comes, and their ends.

#include "processes.h"

#include "confinement.h"

#include <glib-unix.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <iterator>

namespace
{

Lines command_under_test;
std::string callers_library_path;

GSubprocessLauncher *
new_launcher (GSubprocessFlags flags, const std::string &bus_address,
              const ChildSetup *setup)
{
  GSubprocessLauncher *launcher = g_subprocess_launcher_new (flags);
  g_subprocess_launcher_unsetenv (launcher, "DBUS_SESSION_BUS_ADDRESS");
  g_subprocess_launcher_setenv (launcher, "G_DEBUG", "fatal-criticals", TRUE);
  g_subprocess_launcher_setenv (launcher, "LC_ALL", "C.UTF-8", TRUE);
  g_subprocess_launcher_setenv (launcher, "DBUS_SYSTEM_BUS_ADDRESS",
                                bus_address.c_str (), TRUE);
  // The setup is only read while spawning, which the caller waits for.
  g_subprocess_launcher_set_child_setup (
      launcher, set_up_child, const_cast<ChildSetup *> (setup), nullptr);
  return launcher;
}

GSubprocess *
spawn (GSubprocessLauncher *launcher, const Lines &args)
{
  std::vector<const char *> argv (args.size () + 1, nullptr);
  std::transform (args.begin (), args.end (), argv.begin (),
                  [] (const std::string &arg) { return arg.c_str (); });
  g_autoptr (GError) error = nullptr;
  GSubprocess *process
      = g_subprocess_launcher_spawnv (launcher, argv.data (), &error);
  if (process == nullptr)
    ADD_FAILURE () << "cannot start " << args[0] << ": " << error->message;
  return process;
}

gboolean
set_flag (gpointer flag)
{
  *static_cast<bool *> (flag) = true;
  return G_SOURCE_REMOVE;
}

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
  auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
      deadline - Clock::now ());
  return static_cast<int> (
      std::clamp<std::chrono::milliseconds::rep> (left.count (), 0, G_MAXINT));
}

// Whether the process ended before the deadline.
bool
wait_for_exit (GSubprocess *process, Clock::time_point deadline)
{
  g_autoptr (GCancellable) cancellable = g_cancellable_new ();
  g_autoptr (GAsyncResult) result = nullptr;
  g_subprocess_wait_async (process, cancellable, store_result, &result);
  auto waited = [&] { return result != nullptr; };
  if (run_until (waited, deadline))
    return g_subprocess_wait_finish (process, result, nullptr);
  g_cancellable_cancel (cancellable);
  run_until (waited, Clock::time_point::max ());
  return false;
}

// A new file that no folder lists, open for writing, or -1.
int
unlinked_file ()
{
  g_autofree char *path = nullptr;
  const int fd = g_file_open_tmp ("sensorfind-out-XXXXXX", &path, nullptr);
  if (path != nullptr)
    g_unlink (path);
  return fd;
}

// The write end of a pipe whose read end is closed, or -1.
int
pipe_without_reader ()
{
  int ends[2] = { -1, -1 };
  if (!g_unix_open_pipe (ends, FD_CLOEXEC, nullptr))
    return -1;
  close (ends[0]);
  return ends[1];
}

// What a launcher's log reports beyond memory in use: valgrind's errors,
// each a block of lines that an empty one ends, but for its leak records,
// which in a run that a signal ended show only what was in use then (and
// in any other run fail its status). Its lines of "--PID--" are about
// valgrind itself, such as a system call it does not know (Debian 11's
// does not know sched_getattr, which GLib calls), not about the command.
std::string
reported_errors (const std::string &log)
{
  std::string errors, block;
  g_auto (GStrv) lines = g_strsplit (log.c_str (), "\n", -1);
  for (char **line = lines; *line != nullptr; line++)
    {
      if (g_regex_match_simple ("^--[0-9]+-- ", *line, GRegexCompileFlags (),
                                GRegexMatchFlags ()))
        continue;
      // Valgrind's lines about the command begin with "==PID== ".
      const char *text = *line;
      if (g_str_has_prefix (text, "=="))
        if (const char *end = strstr (text + 2, "== "))
          text = end + 3;
      const bool block_ends = *text == '\0' || line[1] == nullptr;
      if (*text != '\0')
        block += std::string (*line) + "\n";
      if (!block_ends)
        continue;
      if (!block.empty ()
          && block.find (" in loss record ") == std::string::npos)
        errors += block;
      block.clear ();
    }
  return errors;
}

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

} // namespace

// A file of its own for a launcher's messages, named to the launcher by
// TEST_LAUNCHER_LOG: kept apart from what the command writes to stderr,
// and open in the launcher alone, so the command gets no descriptor for it.
class LauncherLog
{
public:
  explicit LauncherLog (const std::optional<User> &user)
  {
    g_autoptr (GError) error = nullptr;
    folder_ = g_dir_make_tmp ("launcher-log-XXXXXX", &error);
    if (folder_ == nullptr)
      {
        ADD_FAILURE () << "no folder for the launcher's log: "
                       << error->message;
        return;
      }
    path_ = g_build_filename (folder_, "log", nullptr);
    int fd = g_open (path_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Another user's launcher may open this file, and nothing else here.
    if (fd >= 0 && user
        && (fchown (fd, user->uid, user->gid) != 0
            || g_chmod (folder_, 0711) != 0))
      ADD_FAILURE () << "cannot hand the launcher's log to uid " << user->uid;
    if (fd >= 0)
      close (fd);
  }

  ~LauncherLog ()
  {
    if (path_ != nullptr)
      g_unlink (path_);
    if (folder_ != nullptr)
      g_rmdir (folder_);
    g_free (path_);
    g_free (folder_);
  }

  LauncherLog (const LauncherLog &) = delete;
  LauncherLog &operator= (const LauncherLog &) = delete;

  const char *
  path () const
  {
    return path_ ? path_ : "";
  }

  std::string
  contents () const
  {
    g_autofree char *text = nullptr;
    gsize length = 0;
    if (path_ == nullptr
        || !g_file_get_contents (path_, &text, &length, nullptr))
      return "";
    return std::string (text, length);
  }

private:
  char *folder_ = nullptr;
  char *path_ = nullptr;
};

const Lines &
tool_command ()
{
  return command_under_test;
}

void
set_tool_command (Lines command)
{
  command_under_test = std::move (command);
}

void
set_callers_library (std::string path)
{
  callers_library_path = std::move (path);
}

std::string
tests_folder ()
{
  g_autofree char *driver = g_file_read_link ("/proc/self/exe", nullptr);
  g_autofree char *folder = g_path_get_dirname (driver ? driver : "");
  return folder;
}

std::string
test_file (const std::string &name)
{
  g_autofree char *path
      = g_build_filename (tests_folder ().c_str (), name.c_str (), nullptr);
  return path;
}

bool
run_until (const std::function<bool ()> &done, Clock::time_point deadline)
{
  GMainContext *context = g_main_context_get_thread_default ();
  bool late = false;
  g_autoptr (GSource) timer
      = g_timeout_source_new (milliseconds_until (deadline));
  g_source_set_callback (timer, set_flag, &late, nullptr);
  g_source_attach (timer, context);
  while (!done () && !late)
    g_main_context_iteration (context, TRUE);
  g_source_destroy (timer);
  return done ();
}

int
poll_until (pollfd *fds, size_t count, Clock::time_point deadline)
{
  int ready = 0;
  do
    ready = poll (fds, count, milliseconds_until (deadline));
  while (ready < 0 && errno == EINTR);
  return ready;
}

Helper::Helper (const Lines &command, const std::string &bus_address)
    : context_ (g_main_context_ref_thread_default ()),
      cancellable_ (g_cancellable_new ())
{
  ChildSetup setup;
  g_autoptr (GSubprocessLauncher) launcher
      = new_launcher (G_SUBPROCESS_FLAGS_STDOUT_PIPE, bus_address, &setup);
  process_ = spawn (launcher, command);
  if (process_ == nullptr)
    return;
  output_ = g_data_input_stream_new (g_subprocess_get_stdout_pipe (process_));
  g_data_input_stream_set_newline_type (output_, G_DATA_STREAM_NEWLINE_TYPE_LF);
  read_next_line ();
}

Helper::~Helper ()
{
  if (process_ != nullptr)
    {
      g_subprocess_send_signal (process_, SIGTERM);
      if (!wait_for_exit (process_, Clock::now () + STOP_TIMEOUT))
        {
          g_subprocess_force_exit (process_);
          g_subprocess_wait (process_, nullptr, nullptr);
        }
    }
  // A child of the helper may still hold its stdout open.
  g_cancellable_cancel (cancellable_);
  while (reading_)
    g_main_context_iteration (context_, TRUE);
  g_clear_object (&output_);
  g_clear_object (&process_);
  g_clear_object (&cancellable_);
  g_main_context_unref (context_);
}

void
Helper::read_next_line ()
{
  reading_ = true;
  g_data_input_stream_read_line_async (output_, G_PRIORITY_DEFAULT,
                                       cancellable_, take_line, this);
}

void
Helper::take_line (GObject *stream, GAsyncResult *result, gpointer helper)
{
  auto *self = static_cast<Helper *> (helper);
  g_autofree char *line = g_data_input_stream_read_line_finish (
      G_DATA_INPUT_STREAM (stream), result, nullptr, nullptr);
  self->reading_ = false;
  // No line: the end of the output, or the read was cancelled.
  if (line == nullptr)
    return;
  self->lines_.emplace_back (line);
  self->read_next_line ();
}

std::string
Helper::read_line (Clock::time_point deadline)
{
  if (!run_until ([this] { return !lines_.empty () || !reading_; }, deadline)
      || lines_.empty ())
    return "";
  std::string line = std::move (lines_.front ());
  lines_.pop_front ();
  return line;
}

Lines
Helper::lines_so_far ()
{
  // Whatever is already in the pipe is read before this returns.
  while (g_main_context_iteration (context_, FALSE))
    ;
  Lines lines (std::make_move_iterator (lines_.begin ()),
               std::make_move_iterator (lines_.end ()));
  lines_.clear ();
  return lines;
}

bool
Helper::has_line () const
{
  return !lines_.empty ();
}

void
Helper::send_signal (int signal_number)
{
  if (process_ != nullptr)
    g_subprocess_send_signal (process_, signal_number);
}

const char *
Helper::pid () const
{
  return process_ ? g_subprocess_get_identifier (process_) : "";
}

void
Helper::kill ()
{
  if (process_ != nullptr)
    g_subprocess_force_exit (process_);
}

bool
Helper::exits_before (Clock::time_point deadline)
{
  return process_ != nullptr && wait_for_exit (process_, deadline);
}

RunningCommand::RunningCommand (const Lines &command,
                                const std::string &bus_address,
                                const RunSetup &run_setup)
    : command_ (command)
{
  ChildSetup setup = child_setup_for (run_setup);
  auto flags = run_setup.stderr_reader_gone ? G_SUBPROCESS_FLAGS_NONE
                                            : G_SUBPROCESS_FLAGS_STDERR_PIPE;
  if (run_setup.output == Output::PIPE)
    flags = static_cast<GSubprocessFlags> (flags
                                           | G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_autoptr (GSubprocessLauncher) launcher
      = new_launcher (flags, bus_address, &setup);
  if (!run_setup.cwd.empty ())
    g_subprocess_launcher_set_cwd (launcher, run_setup.cwd.c_str ());
  for (const auto &name : run_setup.unset_env)
    g_subprocess_launcher_unsetenv (launcher, name.c_str ());
  for (const auto &[name, value] : run_setup.set_env)
    g_subprocess_launcher_setenv (launcher, name.c_str (), value.c_str (),
                                  TRUE);
  if (run_setup.output == Output::FULL_DISK)
    g_subprocess_launcher_take_stdout_fd (
        launcher, open ("/dev/full", O_WRONLY | O_CLOEXEC));
  if (run_setup.output == Output::READER_GONE)
    g_subprocess_launcher_take_stdout_fd (launcher, pipe_without_reader ());
  if (run_setup.output == Output::FILE_AT_SIZE_LIMIT)
    g_subprocess_launcher_take_stdout_fd (launcher, unlinked_file ());
  if (run_setup.stderr_reader_gone)
    g_subprocess_launcher_take_stderr_fd (launcher, pipe_without_reader ());
  if (run_setup.output == Output::GIVEN)
    g_subprocess_launcher_take_stdout_fd (
        launcher, fcntl (run_setup.given_stdout, F_DUPFD_CLOEXEC, 3));
  launcher_log_ = std::make_unique<LauncherLog> (run_setup.user);
  g_subprocess_launcher_setenv (launcher, "TEST_LAUNCHER_LOG",
                                launcher_log_->path (), TRUE);

  started_ = Clock::now ();
  process_ = spawn (launcher, command);
  if (process_ != nullptr)
    g_subprocess_communicate_async (process_, nullptr, nullptr, store_result,
                                    &result_);
}

RunningCommand::~RunningCommand ()
{
  if (process_ != nullptr && result_ == nullptr)
    {
      g_subprocess_force_exit (process_);
      run_until ([this] { return finished (); }, Clock::time_point::max ());
    }
  g_clear_object (&result_);
  g_clear_object (&process_);
}

bool
RunningCommand::finished () const
{
  return process_ == nullptr || result_ != nullptr;
}

const char *
RunningCommand::pid () const
{
  return process_ ? g_subprocess_get_identifier (process_) : "";
}

ToolResult
RunningCommand::finish ()
{
  ToolResult run;
  if (process_ == nullptr)
    return run;
  auto done = [this] { return finished (); };
  if (!run_until (done, Clock::now () + RUN_TIMEOUT))
    {
      ADD_FAILURE () << command_[0] << " did not finish in time";
      g_subprocess_force_exit (process_);
      run_until (done, Clock::time_point::max ());
    }

  g_autoptr (GBytes) out = nullptr;
  g_autoptr (GBytes) err = nullptr;
  g_subprocess_communicate_finish (process_, result_, &out, &err, nullptr);
  run.out = take_string (out);
  run.err = take_string (err);
  run.status = g_subprocess_get_if_exited (process_)
                   ? g_subprocess_get_exit_status (process_)
                   : 128 + g_subprocess_get_term_sig (process_);
  run.took = Clock::now () - started_;

  std::string log = launcher_log_->contents ();
  if (!log.empty ())
    std::cerr << "[launcher's own messages]\n" << log;
  const std::string errors = reported_errors (log);
  EXPECT_TRUE (errors.empty ())
      << "the launcher reported errors in a run that "
      << (g_subprocess_get_if_exited (process_) ? "exited" : "a signal ended")
      << ":\n"
      << errors;
  return run;
}

ToolResult
run_command (const Lines &command, const std::string &bus_address,
             const RunSetup &setup)
{
  return RunningCommand (command, bus_address, setup).finish ();
}

Lines
tool_command_with (const Lines &args)
{
  Lines command = tool_command ();
  command.insert (command.end (), args.begin (), args.end ());
  return command;
}

namespace
{

bool
runs_under_qemu (const Lines &command)
{
  return command.size () > 1
         && g_str_has_suffix (command.front ().c_str (), "qemu-arm");
}

// The command under test started by another name, as "exec -a" starts
// it: by qemu-arm's -0, or else natively, since another launcher, such as
// valgrind, starts the tool by its path whatever it is named.
Lines
named_tool_command (const std::string &name, const Lines &args)
{
  const Lines &tool = tool_command ();
  const std::string &launcher = tool.front ();
  Lines command;
  if (runs_under_qemu (tool))
    {
      command = { launcher, "-0", name };
      command.insert (command.end (), tool.begin () + 1, tool.end ());
    }
  else
    command = { "bash", "-c", "exec -a \"$0\" \"$@\"", name, tool.back () };
  command.insert (command.end (), args.begin (), args.end ());
  return command;
}

// The caller's library goes to the tool alone: qemu-arm, itself a program
// of the build machine, hands the guest the variables with -E. A
// sanitizer's runtime would refuse to come second among the libraries.
// The loader splits LD_PRELOAD at blanks, so a path with a space in it
// would preload nothing: the library is named by its file name, which the
// loader finds in LD_LIBRARY_PATH, split at colons alone.
void
preload_callers_library (Lines *command, RunSetup *setup)
{
  g_autofree char *folder = g_path_get_dirname (callers_library_path.c_str ());
  g_autofree char *name = g_path_get_basename (callers_library_path.c_str ());
  if (runs_under_qemu (*command))
    {
      command->insert (command->begin () + 1,
                       { "-E", std::string ("LD_PRELOAD=") + name, "-E",
                         std::string ("LD_LIBRARY_PATH=") + folder });
      return;
    }
  setup->set_env.emplace_back ("LD_PRELOAD", name);
  setup->set_env.emplace_back ("LD_LIBRARY_PATH", folder);
  const char *asan_options = g_getenv ("ASAN_OPTIONS");
  setup->set_env.emplace_back ("ASAN_OPTIONS",
                               std::string (asan_options ? asan_options : "")
                                   + ":verify_asan_link_order=0");
}

} // namespace

ToolResult
run_tool (const Lines &args, const std::string &bus_address,
          const RunSetup &setup)
{
  Lines command = setup.program_name.empty ()
                      ? tool_command_with (args)
                      : named_tool_command (setup.program_name, args);
  // valgrind 3.27 asks F_GETFD of a descriptor before it maps from it,
  // so that the filter would refuse the loader every library, and valgrind
  // dies of a file size limit before the tool has begun: under such a
  // launcher the tool runs filtered, or limited, on its own. qemu-arm runs
  // it so.
  const Lines &tool = tool_command ();
  if ((setup.confinement == Confinement::F_GETFD_REFUSED
       || setup.output == Output::FILE_AT_SIZE_LIMIT)
      && tool.size () > 1 && !runs_under_qemu (tool))
    {
      command = { tool.back () };
      command.insert (command.end (), args.begin (), args.end ());
    }
  RunSetup preloading = setup;
  if (setup.callers_library)
    preload_callers_library (&command, &preloading);
  return run_command (command, bus_address, preloading);
}

TestPipe::TestPipe ()
{
  if (!g_unix_open_pipe (ends_, FD_CLOEXEC, nullptr))
    ADD_FAILURE () << "no pipe: " << g_strerror (errno);
}

TestPipe::~TestPipe ()
{
  close_read_end ();
  if (ends_[1] >= 0)
    close (ends_[1]);
}

RunSetup
TestPipe::as_stdout () const
{
  RunSetup setup;
  setup.output = Output::GIVEN;
  setup.given_stdout = ends_[1];
  return setup;
}

void
TestPipe::fill_without_blocking ()
{
  g_unix_set_fd_nonblocking (ends_[1], TRUE, nullptr);
  const std::string filler (4096, 'x');
  while (write (ends_[1], filler.data (), filler.size ()) > 0)
    ;
  // What is left is less than a page: fill it byte by byte.
  while (write (ends_[1], "x", 1) > 0)
    ;
}

std::string
TestPipe::take_available ()
{
  g_unix_set_fd_nonblocking (ends_[0], TRUE, nullptr);
  std::string text = std::move (read_);
  read_.clear ();
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read (ends_[0], chunk, sizeof chunk)) > 0)
    text.append (chunk, got);
  text.erase (0, text.find_first_not_of ('x'));
  return text;
}

std::string
TestPipe::read_until (const std::string &text, Clock::time_point deadline)
{
  g_unix_set_fd_nonblocking (ends_[0], TRUE, nullptr);
  pollfd readable = { ends_[0], POLLIN, 0 };
  char chunk[4096];
  while (read_.find (text) == std::string::npos
         && poll_until (&readable, 1, deadline) > 0)
    {
      ssize_t got = read (ends_[0], chunk, sizeof chunk);
      if (got <= 0)
        break;
      read_.append (chunk, got);
    }
  return read_;
}

void
TestPipe::close_read_end ()
{
  if (ends_[0] >= 0)
    close (ends_[0]);
  ends_[0] = -1;
}
