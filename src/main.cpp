#include "library_output.h"
#include "sensor_lookup.h"
#include "standard_output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static const GOptionEntry option_entries[] = {
  { "debug-all", 'd', 0, G_OPTION_ARG_NONE, &debug_enabled,
    "Enable debug output prints", nullptr },
  {},
};

// A closed standard descriptor would be handed to the next descriptor GLib
// opens, such as the bus socket, and our output would land there. Keep each
// slot taken by a descriptor that can be neither read nor written, so that
// writes fail with EBADF and are seen. A path-only descriptor of the root
// folder needs no device node and no permission, not even to list "/",
// which a confined service may lack: this holds in a root without
// /dev/null too. open() takes the lowest free slot, so opening until one
// lands above the three fills exactly the free ones, and asks nothing of
// a slot, which a seccomp filter may refuse to tell (F_GETFD).
static void
reserve_standard_descriptors ()
{
  for (;;)
    {
      const int fd = open ("/", O_PATH | O_DIRECTORY);
      if (fd > STDERR_FILENO)
        close (fd);
      if (fd == -1 || fd > STDERR_FILENO)
        return;
    }
}

// GLib would accept and ignore a value given to the switch, so that even
// --debug-all=no would turn the trace on. Like GLib's parser, this and the
// scan below start after argv[0]: a caller names the program as it likes
// (exec -a), even "--debug-all=no" or "--".
static gboolean
check_switch_has_no_value (int argc, char **argv, GError **error)
{
  for (int i = 1; i < argc && strcmp (argv[i], "--") != 0; i++)
    if (g_str_has_prefix (argv[i], "--debug-all="))
      {
        g_set_error (error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                     "Option --debug-all takes no value");
        return FALSE;
      }
  return TRUE;
}

// GLib keeps the end-of-options marker when a dash-argument follows it; the
// first "--" left is then always that marker, never a sensor name.
static void
drop_options_terminator (int *argc, char **argv)
{
  for (int i = 1; i < *argc; i++)
    if (strcmp (argv[i], "--") == 0)
      {
        memmove (&argv[i], &argv[i + 1], (*argc - i) * sizeof *argv);
        (*argc)--;
        return;
      }
}

// GLib prints --help with g_print while it parses the options, then exits
// with status 0 on its own. Writing the help here, in the locale's charset
// as the tool's messages on stderr are, lets a failed write end the run as
// any other failed write does.
static void
print_help (const char *help)
{
  g_autofree char *converted = in_locale_charset (help);
  write_stdout ("%s", converted);
}

// Returns the one sensor name on the command line, or nullptr once the
// trouble with the command line has been reported on stderr.
static const char *
parse_command_line (int *argc, char ***argv)
{
  g_autoptr (GOptionContext) context = g_option_context_new (nullptr);
  g_option_context_add_main_entries (context, option_entries, nullptr);

  // Where g_print goes is decided here, for the whole run: the help it
  // prints while the options are parsed belongs on stdout; all it prints
  // after, such as the G_DBUS_DEBUG dumps, is GLib's own and must stay off
  // stdout.
  g_autoptr (GError) error = nullptr;
  g_set_print_handler (print_help);
  const bool parsed = check_switch_has_no_value (*argc, *argv, &error)
                      && g_option_context_parse (context, argc, argv, &error);
  send_library_prints_to_stderr ();
  if (!parsed)
    {
      g_printerr ("%s\nTry -? or --help for more information.\n",
                  error->message);
      return nullptr;
    }

  drop_options_terminator (argc, *argv);
  if (*argc != 2)
    {
      g_autofree char *help
          = g_option_context_get_help (context, TRUE, nullptr);
      g_printerr ("%s\n", help);
      return nullptr;
    }
  return (*argv)[1];
}

int
main (int argc, char **argv)
{
  reserve_standard_descriptors ();
  // A write to a pipe whose reader has gone must fail with EPIPE rather
  // than kill the tool at once, wherever it happens: so the help, the trace
  // and the result line all end the same way (see write_stdout). GLib
  // ignores SIGPIPE itself once the bus connection is open, so without this
  // a run would end differently before and after that point.
  signal (SIGPIPE, SIG_IGN);
  // A write past a file size limit (RLIMIT_FSIZE, as "ulimit -f" sets it)
  // would kill the tool by SIGXFSZ without a word; ignored, the write fails
  // with EFBIG and ends the run as any other failed write does.
  signal (SIGXFSZ, SIG_IGN);
  send_library_log_to_stderr ();
  send_errors_in_locale_charset ();
  set_locale_from_environment ();

  const char *sensor_name = parse_command_line (&argc, &argv);
  if (sensor_name == nullptr)
    return 1;

  trace ("Converting %s to id\n", sensor_name);

  write_stdout ("%d\n", find_sensor_id (sensor_name));
  return 0;
}
