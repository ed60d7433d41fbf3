#include "harness.h"

#include <glib-unix.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace
{

Lines command_under_test;
std::string callers_library_path;

// What a child process needs done between fork and exec. Everything it
// writes is made before the fork: only async-signal-safe calls run there.
struct ChildSetup
{
  pid_t driver = getpid ();
  std::vector<int> closed_fds;
  std::optional<User> user;
  Sigpipe sigpipe = Sigpipe::DEFAULT;
  bool no_file_growth = false;
  // Folders that the child sees empty, each covered by a tmpfs of its own.
  Lines hidden_folders;
  bool own_user_namespace = false;
  std::string cwd;
  std::string uid_map = "0 0 1";
  std::string gid_map = "0 0 1";
  Confinement confinement = Confinement::NONE;
  std::vector<sock_filter> seccomp_filter;
  // The folders in "/", which stay listable when "/" is not.
  Lines root_entries;
};

bool
write_file (const char *path, const std::string &text)
{
  int fd = open (path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool written = write (fd, text.data (), text.size ())
                 == static_cast<ssize_t> (text.size ());
  close (fd);
  return written;
}

// Whether this process is in a user namespace other than the machine's,
// whose uid_map maps every id to itself.
bool
in_own_user_namespace ()
{
  g_autofree char *map = nullptr;
  if (!g_file_get_contents ("/proc/self/uid_map", &map, nullptr, nullptr))
    return false;
  g_auto (GStrv) words = g_strsplit_set (g_strstrip (map), " \t\n", -1);
  std::vector<std::string> fields;
  for (char **word = words; *word; word++)
    if (**word)
      fields.emplace_back (*word);
  return fields != std::vector<std::string>{ "0", "0", "4294967295" };
}

// Where a chroot's root is bound to be made a mount point.
constexpr char ROOT_COPY[] = "/mnt";

// Makes "/" a private mount of this mount namespace. In a chroot "/" is no
// mount point, and the process is rooted instead at a private bind mount
// of its root. Only in a user namespace of its own, as in autopkgtest's
// unshare testbed: a mount namespace made there copies the machine's
// mounts as slaves, so nothing mounted in it reaches the machine.
bool
make_root_private (const ChildSetup &setup)
{
  if (mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
    return true;
  return errno == EINVAL && setup.own_user_namespace
         && mount ("/", ROOT_COPY, nullptr, MS_BIND | MS_REC, nullptr) == 0
         && mount (nullptr, ROOT_COPY, nullptr, MS_REC | MS_PRIVATE, nullptr)
                == 0
         && chdir (ROOT_COPY) == 0 && chroot (".") == 0
         && chdir (setup.cwd.c_str ()) == 0;
}

// Mounts an empty folder over each hidden one, seen by this process alone.
// Root makes a mount namespace; an ordinary user needs a user namespace for
// it, where it stays itself. Either fails where namespaces cannot be made,
// as in a chroot outside a user namespace of its own.
bool
hide_folders (const ChildSetup &setup)
{
  if (geteuid () != 0
      && (unshare (CLONE_NEWUSER) != 0
          || !write_file ("/proc/self/setgroups", "deny")
          || !write_file ("/proc/self/uid_map", setup.uid_map)
          || !write_file ("/proc/self/gid_map", setup.gid_map)))
    return false;
  // Private first, so that no mount ever reaches the machine's folders.
  return unshare (CLONE_NEWNS) == 0 && make_root_private (setup)
         && std::all_of (
             setup.hidden_folders.begin (), setup.hidden_folders.end (),
             [] (const std::string &folder) {
               return mount ("none", folder.c_str (), "tmpfs", 0, "mode=0755")
                      == 0;
             });
}

// The folders in a folder, by their paths; none if it cannot be read.
Lines
subfolders (const std::string &parent)
{
  Lines folders;
  g_autoptr (GDir) dir = g_dir_open (parent.c_str (), 0, nullptr);
  for (const char *name = dir ? g_dir_read_name (dir) : nullptr;
       name != nullptr; name = g_dir_read_name (dir))
    {
      g_autofree char *path = g_build_filename (parent.c_str (), name, nullptr);
      if (g_file_test (path, G_FILE_TEST_IS_DIR))
        folders.emplace_back (path);
    }
  return folders;
}

// The folders where the command's C library finds its charset converters,
// glibc's gconv modules: the machine's, and a sysroot's that qemu-arm is
// given (-L), whose paths it takes before the machine's.
Lines
charset_module_folders ()
{
  Lines roots = { "" };
  const Lines &command = tool_command ();
  auto sysroot = std::find (command.begin (), command.end (), "-L");
  if (sysroot != command.end () && sysroot + 1 != command.end ())
    roots.push_back (*(sysroot + 1));
  Lines folders;
  for (const std::string &root : roots)
    for (const std::string &lib : subfolders (root + "/usr/lib"))
      {
        const std::string gconv = lib + "/gconv";
        if (g_file_test (gconv.c_str (), G_FILE_TEST_IS_DIR))
          folders.push_back (gconv);
      }
  return folders;
}

// What a file's ELF header says of its ABI: class, byte order, machine
// and flags (such as Arm's float ABI); "" for a file that is not ELF.
std::string
elf_abi (const std::string &path)
{
  unsigned char header[52] = {};
  const int fd = open (path.c_str (), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  const bool read_whole = read (fd, header, sizeof header) == sizeof header;
  close (fd);
  if (!read_whole || memcmp (header, "\177ELF", 4) != 0)
    return "";
  // e_flags, after the entry point and two offsets of the class's size.
  const size_t flags_at = header[4] == 2 ? 48 : 36;
  std::string abi (reinterpret_cast<char *> (header + 4), 2);
  abi.append (reinterpret_cast<char *> (header + 18), 2);
  abi.append (reinterpret_cast<char *> (header + flags_at), 4);
  return abi;
}

// The filter's own architecture: a system call of another is let through.
#if defined(__x86_64__)
constexpr __u32 FILTER_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr __u32 FILTER_ARCH = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr __u32 FILTER_ARCH = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr __u32 FILTER_ARCH = AUDIT_ARCH_ARM;
#else
constexpr __u32 FILTER_ARCH = 0;
#endif

// A seccomp filter that refuses a system call with EPERM where the low
// word of one of its arguments passes a test (BPF_JEQ: equals the value;
// BPF_JSET: has a bit of it); empty where the driver's architecture is not
// known here.
std::vector<sock_filter>
filter_refusing (__u32 call, int argument, __u16 test, __u32 value)
{
  if (FILTER_ARCH == 0)
    return {};
  const __u32 low_word
      = offsetof (seccomp_data, args) + argument * sizeof (__u64)
        + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof (__u32) : 0);
  return {
    BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, arch)),
    BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, FILTER_ARCH, 0, 4),
    BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
    BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, call, 0, 2),
    BPF_STMT (BPF_LD | BPF_W | BPF_ABS, low_word),
    BPF_JUMP (BPF_JMP | test | BPF_K, value, 1, 0),
    BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
}

// fcntl (F_GETFD) refused, as a sandbox's allow-list of fcntl commands
// may refuse it.
std::vector<sock_filter>
filter_refusing_f_getfd ()
{
#ifdef __NR_fcntl64
  return filter_refusing (__NR_fcntl64, 1, BPF_JEQ, F_GETFD);
#else
  return filter_refusing (__NR_fcntl, 1, BPF_JEQ, F_GETFD);
#endif
}

// Opens of a path alone (O_PATH) refused, as a sandbox may refuse a flag
// it does not know. The C library opens by openat.
std::vector<sock_filter>
filter_refusing_path_opens ()
{
  return filter_refusing (__NR_openat, 2, BPF_JSET, O_PATH);
}

// Landlock's interface, spelled out: Debian 11's kernel headers predate
// it. The numbers are the same on every architecture.
constexpr long LANDLOCK_CREATE_RULESET = 444;
constexpr long LANDLOCK_ADD_RULE = 445;
constexpr long LANDLOCK_RESTRICT_SELF = 446;
constexpr __u64 LANDLOCK_READ_DIR = 1 << 3;
constexpr int LANDLOCK_PATH_BENEATH = 1;
struct LandlockRuleset
{
  __u64 handled_access_fs;
};
struct __attribute__ ((packed)) LandlockPathBeneath
{
  __u64 allowed_access;
  __s32 parent_fd;
};

// Every folder in "/" may be listed, and so all beneath them: only "/"
// itself may not.
bool
make_root_unreadable (const ChildSetup &setup)
{
  LandlockRuleset ruleset_attr = { LANDLOCK_READ_DIR };
  const int ruleset = static_cast<int> (
      syscall (LANDLOCK_CREATE_RULESET, &ruleset_attr, sizeof ruleset_attr, 0));
  if (ruleset < 0)
    return false;
  for (const std::string &entry : setup.root_entries)
    {
      LandlockPathBeneath rule
          = { LANDLOCK_READ_DIR, open (entry.c_str (), O_PATH | O_CLOEXEC) };
      if (rule.parent_fd < 0)
        continue;
      const long added = syscall (LANDLOCK_ADD_RULE, ruleset,
                                  LANDLOCK_PATH_BENEATH, &rule, 0);
      close (rule.parent_fd);
      if (added != 0)
        return false;
    }
  bool restricted = syscall (LANDLOCK_RESTRICT_SELF, ruleset, 0) == 0;
  close (ruleset);
  return restricted;
}

// Either confinement needs no new privileges, as an ordinary user must ask.
bool
confine (const ChildSetup &setup)
{
  if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return false;
  if (setup.confinement == Confinement::ROOT_UNREADABLE)
    return make_root_unreadable (setup);
  sock_fprog program
      = { static_cast<unsigned short> (setup.seccomp_filter.size ()),
          const_cast<sock_filter *> (setup.seccomp_filter.data ()) };
  return !setup.seccomp_filter.empty ()
         && prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Every child dies with the driver, so that a driver killed by a signal or
// a time-out leaves no bus or helper behind.
void
set_up_child (gpointer user_data)
{
  const auto *setup = static_cast<const ChildSetup *> (user_data);
  // Before the death signal, which a change of user clears.
  if (setup->user
      && (setgroups (0, nullptr) != 0 || setgid (setup->user->gid) != 0
          || setuid (setup->user->uid) != 0))
    _exit (126);
  if (!setup->hidden_folders.empty () && !hide_folders (*setup))
    _exit (NO_NAMESPACE_STATUS);
  prctl (PR_SET_PDEATHSIG, SIGKILL);
  if (getppid () != setup->driver)
    _exit (127);
  if (setup->sigpipe == Sigpipe::IGNORED)
    signal (SIGPIPE, SIG_IGN);
  if (setup->sigpipe == Sigpipe::BLOCKED
      || setup->sigpipe == Sigpipe::BLOCKED_BESIDE_PENDING_SIGUSR1)
    {
      sigset_t blocked;
      sigemptyset (&blocked);
      sigaddset (&blocked, SIGPIPE);
      if (setup->sigpipe == Sigpipe::BLOCKED_BESIDE_PENDING_SIGUSR1)
        sigaddset (&blocked, SIGUSR1);
      sigprocmask (SIG_BLOCK, &blocked, nullptr);
      // Pending still after exec, as signals blocked and pending are.
      if (setup->sigpipe == Sigpipe::BLOCKED_BESIDE_PENDING_SIGUSR1)
        raise (SIGUSR1);
    }
  for (int fd : setup->closed_fds)
    close (fd);
  rlimit file_size{};
  if (setup->no_file_growth
      && (getrlimit (RLIMIT_FSIZE, &file_size) != 0
          || (file_size.rlim_cur = 0, setrlimit (RLIMIT_FSIZE, &file_size))
                 != 0))
    _exit (126);
  // Last, as the command's own start is confined.
  if (setup->confinement != Confinement::NONE && !confine (*setup))
    _exit (NO_CONFINEMENT_STATUS);
}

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

// A connection of its own to the bus at the address.
GDBusConnection *
new_bus_connection (const std::string &address, GError **error)
{
  return g_dbus_connection_new_for_address_sync (
      address.c_str (),
      static_cast<GDBusConnectionFlags> (
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
          | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

// Adds a match rule for the connection, once the bus has taken it.
bool
add_match_rule (GDBusConnection *connection, const std::string &rule,
                GError **error)
{
  g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "AddMatch", g_variant_new ("(s)", rule.c_str ()),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  return reply != nullptr;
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
charset_module (const std::string &file)
{
  const std::string tool_abi = elf_abi (tool_command ().back ());
  for (const std::string &folder : charset_module_folders ())
    {
      g_autofree char *path
          = g_build_filename (folder.c_str (), file.c_str (), nullptr);
      if (!tool_abi.empty () && elf_abi (path) == tool_abi)
        return path;
    }
  return "";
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

PrivateBus::PrivateBus (const std::string &config)
{
  g_autofree char *guid = g_dbus_generate_guid ();
  std::string listen = std::string ("unix:abstract=sensorfind-test-") + guid;
  daemon_.emplace (
      Lines{ "dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
             "--config-file=" + test_file (config), "--address=" + listen },
      listen);
  address_ = daemon_->read_line (Clock::now () + START_TIMEOUT);
}

std::string
PrivateBus::unused_address ()
{
  g_autofree char *guid = g_dbus_generate_guid ();
  return std::string ("unix:path=") + g_get_tmp_dir () + "/sensorfind-no-bus-"
         + guid;
}

const char *
PrivateBus::pid () const
{
  return daemon_ ? daemon_->pid () : "";
}

Lines
PrivateBus::activated_output ()
{
  return daemon_ ? daemon_->lines_so_far () : Lines{};
}

void
PrivateBus::stop ()
{
  daemon_.reset ();
}

RunningCommand::RunningCommand (const Lines &command,
                                const std::string &bus_address,
                                const RunSetup &run_setup)
    : command_ (command)
{
  ChildSetup setup;
  setup.user = run_setup.user;
  setup.sigpipe = run_setup.sigpipe;
  setup.no_file_growth = run_setup.output == Output::FILE_AT_SIZE_LIMIT;
  if (run_setup.without_devices)
    setup.hidden_folders.push_back ("/dev");
  if (run_setup.without_charset_modules)
    for (const std::string &folder : charset_module_folders ())
      setup.hidden_folders.push_back (folder);
  if (!setup.hidden_folders.empty ())
    {
      setup.own_user_namespace = in_own_user_namespace ();
      g_autofree char *cwd = g_get_current_dir ();
      setup.cwd = run_setup.cwd.empty () ? cwd : run_setup.cwd;
    }
  setup.confinement = run_setup.confinement;
  if (setup.confinement == Confinement::F_GETFD_REFUSED)
    setup.seccomp_filter = filter_refusing_f_getfd ();
  if (setup.confinement == Confinement::PATH_OPENS_REFUSED)
    setup.seccomp_filter = filter_refusing_path_opens ();
  if (setup.confinement == Confinement::ROOT_UNREADABLE)
    setup.root_entries = subfolders ("/");
  uid_t uid = run_setup.user ? run_setup.user->uid : geteuid ();
  gid_t gid = run_setup.user ? run_setup.user->gid : getegid ();
  setup.uid_map = std::to_string (uid) + " " + std::to_string (uid) + " 1";
  setup.gid_map = std::to_string (gid) + " " + std::to_string (gid) + " 1";
  auto flags = run_setup.stderr_reader_gone ? G_SUBPROCESS_FLAGS_NONE
                                            : G_SUBPROCESS_FLAGS_STDERR_PIPE;
  if (run_setup.output == Output::PIPE)
    flags = static_cast<GSubprocessFlags> (flags
                                           | G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  if (run_setup.closed == Closed::STDIN
      || run_setup.closed == Closed::STDIN_AND_STDERR)
    setup.closed_fds.push_back (STDIN_FILENO);
  if (run_setup.output == Output::CLOSED)
    setup.closed_fds.push_back (STDOUT_FILENO);
  if (run_setup.closed == Closed::STDERR
      || run_setup.closed == Closed::STDIN_AND_STDERR)
    setup.closed_fds.push_back (STDERR_FILENO);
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

MatchRuleMonitor::MatchRuleMonitor (const std::string &bus_address)
    : bus_address_ (bus_address)
{
  g_mutex_init (&lock_);
  g_cond_init (&added_);
  g_autoptr (GError) error = nullptr;
  monitor_ = new_bus_connection (bus_address, &error);
  if (monitor_ == nullptr)
    {
      ADD_FAILURE () << "no connection for the monitor: " << error->message;
      return;
    }
  filter_ = g_dbus_connection_add_filter (monitor_, take_rule, this, nullptr);
  const char *rules[] = { "type='method_call',interface='org.freedesktop.DBus',"
                          "member='AddMatch'",
                          nullptr };
  g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
      monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
      g_variant_new ("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (reply == nullptr)
    ADD_FAILURE () << "the bus refused a monitor: " << error->message;
}

MatchRuleMonitor::~MatchRuleMonitor ()
{
  if (monitor_ != nullptr)
    {
      g_dbus_connection_remove_filter (monitor_, filter_);
      g_dbus_connection_close_sync (monitor_, nullptr, nullptr);
    }
  g_clear_object (&monitor_);
  g_cond_clear (&added_);
  g_mutex_clear (&lock_);
}

// On the connection's worker thread. The copies of others' calls are taken
// here, before the connection would answer them: a monitor may send nothing.
GDBusMessage *
MatchRuleMonitor::take_rule (GDBusConnection *, GDBusMessage *message,
                             gboolean incoming, gpointer monitor)
{
  if (!incoming
      || g_dbus_message_get_message_type (message)
             != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  auto *self = static_cast<MatchRuleMonitor *> (monitor);
  GVariant *body = g_dbus_message_get_body (message);
  const char *rule = "";
  if (body != nullptr && g_variant_is_of_type (body, G_VARIANT_TYPE ("(s)")))
    g_variant_get (body, "(&s)", &rule);
  g_mutex_lock (&self->lock_);
  self->rules_.emplace_back (rule);
  g_cond_signal (&self->added_);
  g_mutex_unlock (&self->lock_);
  g_object_unref (message);
  return nullptr;
}

Lines
MatchRuleMonitor::rules_added ()
{
  if (monitor_ == nullptr)
    return {};
  // A rule of a connection of its own, added after all that came before
  // this call: once the monitor has it, it has every earlier one too.
  g_autofree char *guid = g_dbus_generate_guid ();
  const std::string marker
      = std::string ("type='signal',member='MonitorMarker',arg0='") + guid
        + "'";
  g_autoptr (GError) error = nullptr;
  g_autoptr (GDBusConnection) marking
      = new_bus_connection (bus_address_, &error);
  if (marking == nullptr || !add_match_rule (marking, marker, &error))
    {
      ADD_FAILURE () << "cannot mark the monitor's place: " << error->message;
      return {};
    }
  const gint64 deadline
      = g_get_monotonic_time ()
        + std::chrono::duration_cast<std::chrono::microseconds> (START_TIMEOUT)
              .count ();
  g_mutex_lock (&lock_);
  auto end = std::find (rules_.begin (), rules_.end (), marker);
  while (end == rules_.end () && g_cond_wait_until (&added_, &lock_, deadline))
    end = std::find (rules_.begin (), rules_.end (), marker);
  const bool marked = end != rules_.end ();
  Lines rules (rules_.begin (), end);
  g_mutex_unlock (&lock_);
  if (!marked)
    ADD_FAILURE () << "the monitor did not see its own marker in time";
  return rules;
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

PrivateBusTest::OwnMainContext::OwnMainContext ()
{
  g_autoptr (GMainContext) context = g_main_context_new ();
  pusher_ = g_main_context_pusher_new (context);
}

PrivateBusTest::OwnMainContext::~OwnMainContext ()
{
  g_main_context_pusher_free (pusher_);
}

PrivateBusTest::PrivateBusTest (const char *bus_config) : bus_ (bus_config) {}

void
PrivateBusTest::SetUp ()
{
  ASSERT_FALSE (bus_.address ().empty ()) << "the private bus did not start";
}

int
hold_helpers (const char *bus_config, const Lines &helper_command)
{
  PrivateBus bus (bus_config);
  Helper helper (helper_command, bus.address ());
  if (bus.address ().empty ()
      || helper.read_line (Clock::now () + START_TIMEOUT) != "ready")
    {
      g_printerr ("the bus or the helper did not start\n");
      return 1;
    }
  g_print ("helpers %s %s\n", bus.pid (), helper.pid ());
  g_autoptr (GMainLoop) forever = g_main_loop_new (nullptr, FALSE);
  g_main_loop_run (forever);
  return 0;
}
