// The black-box test driver: sensorfind runs as its callers run it,
// against a private dbus-daemon and a stand-in temperature controller that
// records each call.
//
//   sensorfind-tests [GTEST-OPTION…]
//   sensorfind-tests --hold-helpers
//
// The binary under test is the one CMake was configured with, run under its
// launcher if one was given; installed, the installed tool; or the binary
// that SENSORFIND_TEST_BINARY names. SENSORFIND_TEST_NO_SKIPS=1 makes a
// skipped case fail (see case_rules.h).

#include "case_rules.h"
#include "sensorfind_test.h"
#include "under_test.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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
  // Installed, the driver tests the installed tool as it is; in the build
  // tree, the binary it was configured with, under its launcher.
  const std::string folder = tests_folder ();
  const bool installed = folder == INSTALLED_TESTS_DIR;
  const char *binary = g_getenv ("SENSORFIND_TEST_BINARY");
  Lines command;
  if (!installed)
    command = { LAUNCHER_UNDER_TEST };
  // The tool built here is named from the tests' folder.
  g_autofree char *configured
      = g_canonicalize_filename (BINARY_UNDER_TEST, folder.c_str ());
  command.emplace_back (binary != nullptr ? binary
                        : installed       ? INSTALLED_BINARY
                                          : configured);
  // Said first, so that a binary named by a variable left in the
  // environment is seen in every case's output; not in the list of cases,
  // which CTest reads. (GTEST_FLAG, not GTEST_FLAG_GET: GoogleTest 1.10.)
  if (!::testing::GTEST_FLAG (list_tests))
    {
      std::string under_test;
      for (const auto &word : command)
        under_test += (under_test.empty () ? "" : " ") + word;
      g_print ("sensorfind-tests: testing %s\n", under_test.c_str ());
    }
  set_tool_command (std::move (command));
  // Of the tool's ABI: a cross-built tool's own build made one.
  set_callers_library (!installed && *PRELOAD_UNDER_TEST != '\0'
                           ? PRELOAD_UNDER_TEST
                           : test_file ("preload/callers-library.so"));
  return run_cases_by_the_rules ("sensorfind-tests");
}
