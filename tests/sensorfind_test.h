// The cases' fixture: sensorfind run as its callers run it, on a private
// bus where a stand-in temperature controller records each call.

#pragma once

#include "expected.h"
#include "harness.h"

#include <memory>

// The stand-in controller, started with these options.
inline Lines
controller_command (const Lines &args)
{
  Lines command = { STAND_IN_CONTROLLER };
  command.insert (command.end (), args.begin (), args.end ());
  return command;
}

class SensorfindTest : public PrivateBusTest
{
protected:
  explicit SensorfindTest (const char *bus_config = PRIVATE_BUS_CONFIG)
      : PrivateBusTest (bus_config)
  {
  }

  void
  start_controller (const Lines &args)
  {
    controller_
        = std::make_unique<Helper> (controller_command (args), bus_.address ());
    ASSERT_EQ (controller_->read_line (Clock::now () + START_TIMEOUT), "ready");
  }

  ToolResult
  run_sensorfind (const Lines &args, const RunSetup &setup = {})
  {
    return run_tool (args, bus_.address (), setup);
  }

  // Every call the controller has received so far.
  Lines
  calls ()
  {
    return controller_ ? controller_->lines_so_far () : Lines{};
  }

  std::unique_ptr<Helper> controller_;
};

template <typename Row>
class TableTest : public SensorfindTest,
                  public ::testing::WithParamInterface<Row>
{
};

// The arguments, after the trace switch when traced.
inline Lines
traced_if (bool traced, Lines args)
{
  if (traced)
    args.insert (args.begin (), "-d");
  return args;
}
