// Confinement: how a command is set up between fork and exec, as its
// RunSetup asks: the user it runs as, the folders it sees empty (in
// namespaces of its own), its signals, closed descriptors and file size
// limit, and the sandboxes it starts in (seccomp, Landlock).

#pragma once

#include "processes.h"

#include <linux/filter.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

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

// The child's setup that a run's setup asks for.
ChildSetup child_setup_for (const RunSetup &run_setup);

// Does what the setup (a ChildSetup, as user_data) asks, in the child,
// between fork and exec: GSubprocessLauncher's child setup.
void set_up_child (gpointer user_data);

// One of glibc's charset converters (a gconv module, such as
// "ISO8859-15.so") of the command's own ABI, by its path among those the
// command's C library loads; "" where there is none.
std::string charset_module (const std::string &file);
