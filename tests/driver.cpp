// The black-box test driver: sensorfind runs as its callers run it,
// against a private dbus-daemon and a stand-in temperature controller that
// records each call.
//
//   sensorfind-tests [GTEST-OPTION…] -- [LAUNCHER…] SENSORFIND
//   sensorfind-tests --hold-helpers

#include "sensorfind_test.h"

#include <gtest/gtest.h>

#include <iostream>

// googletest before 1.12 has no GTEST_FLAG_GET.
#ifndef GTEST_FLAG_GET
#define GTEST_FLAG_GET(name) ::testing::GTEST_FLAG (name)
#endif

namespace
{

// For the harness test that kills the driver: a bus and a stand-in on it,
// held until the driver is killed.
int
hold_helpers ()
{
  PrivateBus bus (PRIVATE_BUS_CONFIG);
  Helper controller (controller_command (FIVE_SENSORS), bus.address ());
  if (bus.address ().empty ()
      || controller.read_line (Clock::now () + START_TIMEOUT) != "ready")
    {
      std::cerr << "the bus or the stand-in did not start\n";
      return 1;
    }
  std::cout << "helpers " << bus.pid () << ' ' << controller.pid ()
            << std::endl;
  g_autoptr (GMainLoop) forever = g_main_loop_new (nullptr, FALSE);
  g_main_loop_run (forever);
  return 0;
}

} // namespace

int
main (int argc, char **argv)
{
  if (argc == 2 && g_strcmp0 (argv[1], "--hold-helpers") == 0)
    return hold_helpers ();

  ::testing::InitGoogleTest (&argc, argv);
  for (int i = 1; i < argc; i++)
    if (g_strcmp0 (argv[i], "--") == 0)
      {
        set_tool_command (Lines (argv + i + 1, argv + argc));
        break;
      }
  if (tool_command ().empty () && !GTEST_FLAG_GET (list_tests))
    {
      g_printerr ("Usage: %s [GTEST-OPTION…] -- [LAUNCHER…] SENSORFIND\n"
                  "       %s --hold-helpers\n",
                  argv[0], argv[0]);
      return 2;
    }
  return RUN_ALL_TESTS ();
}
