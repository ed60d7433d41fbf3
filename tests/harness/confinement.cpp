// How a command is confined between fork and exec: the user it runs as,
// the folders it sees empty, its signals, closed descriptors and limits,
// and the sandboxes (seccomp, Landlock) it starts in.

#include "confinement.h"

#include <glib.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace
{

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

// A file size limit of 0 (RLIMIT_FSIZE), as "ulimit -f 0" sets it.
bool
stop_file_growth ()
{
  rlimit file_size{};
  if (getrlimit (RLIMIT_FSIZE, &file_size) != 0)
    return false;
  file_size.rlim_cur = 0;
  return setrlimit (RLIMIT_FSIZE, &file_size) == 0;
}

} // namespace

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
  if (setup->no_file_growth && !stop_file_growth ())
    _exit (126);
  // Last, as the command's own start is confined.
  if (setup->confinement != Confinement::NONE && !confine (*setup))
    _exit (NO_CONFINEMENT_STATUS);
}

ChildSetup
child_setup_for (const RunSetup &run_setup)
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
  if (run_setup.closed == Closed::STDIN
      || run_setup.closed == Closed::STDIN_AND_STDERR)
    setup.closed_fds.push_back (STDIN_FILENO);
  if (run_setup.output == Output::CLOSED)
    setup.closed_fds.push_back (STDOUT_FILENO);
  if (run_setup.closed == Closed::STDERR
      || run_setup.closed == Closed::STDIN_AND_STDERR)
    setup.closed_fds.push_back (STDERR_FILENO);
  return setup;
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
