#include "sensor_lookup.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

static const GOptionEntry option_entries[] = {
  { "debug-all", 'd', 0, G_OPTION_ARG_NONE, &debug_enabled,
    "Enable debug output prints", nullptr },
  {},
};

// A closed stdout or stderr would be handed to the next descriptor GLib opens,
// such as the bus socket, and our output would land there. Keep the slot taken
// by a descriptor that cannot be written, so that writes fail and are seen.
static void
reserve_output_descriptors ()
{
  for (int fd : { STDOUT_FILENO, STDERR_FILENO })
    if (fcntl (fd, F_GETFD) == -1 && errno == EBADF)
      open ("/dev/null", O_RDONLY);
}

// GLib would accept and ignore a value given to the switch, so that even
// --debug-all=no would turn the trace on.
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

// GLib's printing ignores write errors, yet a result that never arrived must
// not pass for success: returns 0, or the errno of the failed write.
static int
print_result_line (gint32 sensor_id)
{
  errno = 0;
  g_print ("%d\n", sensor_id);
  if (fflush (stdout) == 0 && !ferror (stdout))
    return 0;
  return errno != 0 ? errno : EIO;
}

// Returns the one sensor name on the command line, or nullptr once the
// trouble with the command line has been reported on stderr.
static const char *
parse_command_line (int *argc, char ***argv)
{
  g_autoptr (GOptionContext) context = g_option_context_new (nullptr);
  g_option_context_add_main_entries (context, option_entries, nullptr);

  g_autoptr (GError) error = nullptr;
  if (!check_switch_has_no_value (*argc, *argv, &error)
      || !g_option_context_parse (context, argc, argv, &error))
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
  reserve_output_descriptors ();
  setlocale (LC_ALL, "");

  const char *sensor_name = parse_command_line (&argc, &argv);
  if (sensor_name == nullptr)
    return 1;

  if (debug_enabled)
    g_print ("Converting %s to id\n", sensor_name);

  if (int write_error = print_result_line (find_sensor_id (sensor_name)))
    {
      g_printerr ("Failed to write to standard output: %s\n",
                  g_strerror (write_error));
      return 1;
    }
  return 0;
}
