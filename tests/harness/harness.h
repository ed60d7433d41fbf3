// The harness of the black-box tests: processes whose output is read as it
// comes (processes.h), how they are confined (confinement.h), private
// buses (private_bus.h), what clients ask of a bus (call_monitor.h), and
// the fixture that holds them. It knows nothing of what the command does.
//
// Everything waits on the thread's main context, where every helper's
// output is read, so no helper ever blocks on a full pipe while a test
// waits for something else.

#pragma once

#include "call_monitor.h"
#include "confinement.h"
#include "private_bus.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <ostream>

// A test on a private bus, with a main context of its own, so that nothing
// one test left waiting runs during the next.
class PrivateBusTest : public ::testing::Test
{
protected:
  explicit PrivateBusTest (const char *bus_config);
  void SetUp () override;

  class OwnMainContext
  {
  public:
    OwnMainContext ();
    ~OwnMainContext ();
    OwnMainContext (const OwnMainContext &) = delete;
    OwnMainContext &operator= (const OwnMainContext &) = delete;

  private:
    GMainContextPusher *pusher_ = nullptr;
  };

  // First, so that it is pushed before the bus starts and popped after the
  // bus and every helper are gone.
  OwnMainContext context_;
  PrivateBus bus_;
};

// A row of a table of cases, named for the test's name (through
// ::testing::PrintToStringParamName) and its failure messages.
struct NamedRow
{
  const char *name;

  friend std::ostream &
  operator<< (std::ostream &os, const NamedRow &row)
  {
    return os << row.name;
  }
};

// The driver's --hold-helpers mode, for the harness's own test that kills
// the driver: a bus with this config and a helper on it, held until the
// driver is killed. Prints "helpers BUS-PID HELPER-PID" once the helper has
// said "ready"; returns 1 if either did not start.
int hold_helpers (const char *bus_config, const Lines &helper_command);
