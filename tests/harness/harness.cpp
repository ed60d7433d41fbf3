/*
 * Gives each test its own thread-default main context before its bus starts, and runs the mode
 * that holds a bus and a helper until killed.
 */
#include "harness.h"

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
  // Nothing quits this loop, so the bus and helper stay in scope, their output still read, until
  // the process is killed.
  g_main_loop_run (forever);
  return 0;
}
