// The black-box test driver: sensorfind runs as its callers run it,
// against a private dbus-daemon and a stand-in temperature controller that
// records each call.
//
//   sensorfind-tests [GTEST-OPTION…]
//   sensorfind-tests --hold-helpers
//
// The command under test is SENSORFIND_TEST_COMMAND, launcher first, split
// as a shell splits it (CTest sets it to the launcher and binary that CMake
// was configured with), or else the sensorfind built beside the driver.

#include "sensorfind_test.h"

#include <gtest/gtest.h>

int
main (int argc, char **argv)
{
  if (argc == 2 && g_strcmp0 (argv[1], "--hold-helpers") == 0)
    return hold_helpers (PRIVATE_BUS_CONFIG, controller_command (FIVE_SENSORS));

  // What G_DEBUG=fatal-criticals does, which every process the harness
  // starts is given: a GLib critical in the driver fails its test too.
  g_log_set_always_fatal (
      static_cast<GLogLevelFlags> (G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));

  ::testing::InitGoogleTest (&argc, argv);
  const char *command = g_getenv ("SENSORFIND_TEST_COMMAND");
  g_auto (GStrv) words = nullptr;
  g_autoptr (GError) error = nullptr;
  if (!g_shell_parse_argv (command != nullptr ? command : SENSORFIND_BUILT,
                           nullptr, &words, &error))
    {
      g_printerr ("%s: SENSORFIND_TEST_COMMAND: %s\n", argv[0], error->message);
      return 2;
    }
  set_tool_command (Lines (words, words + g_strv_length (words)));
  return RUN_ALL_TESTS ();
}
