// What the cases expect: the tool's texts, the sensors the stand-in
// controller is given and the calls a lookup makes. A table's row holds
// what only that row expects.

#pragma once

#include "harness.h"

#include <glib.h>
#include <signal.h>

#include <string>

// A data file of the tests' folder, shared with the installed-package
// tests; a missing one makes every case that uses it fail with its path.
inline std::string
test_data (const char *name)
{
  const std::string path = test_file (name);
  g_autofree char *contents = nullptr;
  if (!g_file_get_contents (path.c_str (), &contents, nullptr, nullptr))
    return "(cannot read " + path + ")";
  return contents;
}

// The trace line of a call that failed, with the bus library's message.
inline std::string
failed_call_line (int sensor_id, const std::string &message)
{
  return "Failed to get temperature name for id " + std::to_string (sensor_id)
         + " (" + message + ")\n";
}

// The same for the first id that the stand-in does not know.
inline std::string
no_such_sensor_line (int sensor_id)
{
  return failed_call_line (sensor_id,
                           "GDBus.Error:com.vorn.TemperatureController.Error."
                           "NoSuchSensor: No sensor has id "
                               + std::to_string (sensor_id));
}

inline const std::string HELP = "Usage:\n"
                                "  sensorfind [OPTION…]\n"
                                "\n"
                                "Help Options:\n"
                                "  -h, --help          Show help options\n"
                                "\n"
                                "Application Options:\n"
                                "  -d, --debug-all     Enable debug output "
                                "prints\n"
                                "\n";
inline const std::string HELP_ON_ERROR = HELP + "\n";
// The same in an ASCII locale, where the ellipsis has no character.
inline const std::string HELP_IN_ASCII
    = HELP.substr (0, HELP.find ("…")) + "?"
      + HELP.substr (HELP.find ("…") + std::string ("…").size ());
inline const std::string TRY_HELP = "Try -? or --help for more information.\n";

// The stand-in's options for the sensors of sensors.txt, one a line:
// cpu-thermal, gpu-thermal, battery, ambient and modem.
inline Lines
sensor_options (const std::string &list)
{
  Lines options;
  g_auto (GStrv) names = g_strsplit (list.c_str (), "\n", -1);
  for (char **name = names; *name != nullptr; name++)
    if (**name != '\0')
      options.push_back (std::string ("--sensor=") + *name);
  return options;
}
inline const Lines FIVE_SENSORS = sensor_options (test_data ("sensors.txt"));

// The trace of a lookup of gpu-thermal among FIVE_SENSORS.
inline const std::string GPU_TRACE = test_data ("traces/gpu-thermal.trace");

// The trace of a lookup of a name that none of the first 100 ids has, on a
// controller started with --count=150.
inline std::string
trace_of_hundred_probes (const std::string &name)
{
  std::string trace = "Converting " + name + " to id\n";
  for (int id = 0; id < 100; id++)
    trace += "Trying sensor_id " + std::to_string (id) + "\nsensor_id "
             + std::to_string (id) + " = sensor-" + std::to_string (id) + "\n";
  return trace + "-1\n";
}

// How a traced lookup among FIVE_SENSORS ends when no name matched.
inline const std::string NO_MATCH_AMONG_FIVE
    = "Trying sensor_id 5\n" + no_such_sensor_line (5) + "-1\n";

inline const Lines ACCENTED_SENSORS
    = { "--sensor=Außen", "--sensor=Température" };
inline const std::string ACCENTED_TRACE = "Converting Température to id\n"
                                          "Trying sensor_id 0\n"
                                          "sensor_id 0 = Außen\n"
                                          "Trying sensor_id 1\n"
                                          "sensor_id 1 = Température\n"
                                          "Found matching sensor_id 1\n"
                                          "1\n";

// A traced lookup of gpu among cpu, gpu, gpu whose reply for id 1 is not
// one string: the search ends there.
inline const std::string ODD_REPLY_TRACE = "Converting gpu to id\n"
                                           "Trying sensor_id 0\n"
                                           "sensor_id 0 = cpu\n"
                                           "Trying sensor_id 1\n"
                                           "-1\n";

// A traced lookup of modem whose service leaves the bus at id 2.
inline const std::string SERVICE_LEFT_TRACE
    = "Converting modem to id\n"
      "Trying sensor_id 0\nsensor_id 0 = cpu\n"
      "Trying sensor_id 1\nsensor_id 1 = gpu\n"
      "Trying sensor_id 2\n"
      + failed_call_line (2, "GDBus.Error:org.freedesktop.DBus.Error.NoReply: "
                             "Message recipient disconnected from message bus "
                             "without replying")
      + "-1\n";

// A traced lookup of gpu-thermal with no service on the bus.
inline const std::string SERVICE_UNKNOWN_TRACE
    = test_data ("traces/service-unknown.trace");

inline const std::string NO_BUS_TRACE = "Converting cpu to id\n"
                                        "Could not open dbus connection: "
                                        "Could not connect: No such file or "
                                        "directory\n"
                                        "-1\n";

inline const std::string FAILED_START_TRACE
    = "Converting gpu-thermal to id\n"
      "Could not open dbus connection: Error calling "
      "StartServiceByName for com.vorn.TemperatureController: "
      "Process com.vorn.TemperatureController exited with "
      "status 2\n"
      "-1\n";

// The bus's own text is left out: see without_bus_messages().
inline const std::string CALLS_DENIED_TRACE
    = "Converting gpu-thermal to id\n"
      "Trying sensor_id 0\n"
      + failed_call_line (0, "GDBus.Error:org.freedesktop.DBus.Error."
                             "AccessDenied: ...")
      + "-1\n";

inline const std::string WRITE_FAILED = "Failed to write to standard output: ";
inline const std::string NO_SPACE = WRITE_FAILED + "No space left on device\n";
inline const std::string FILE_TOO_LARGE = WRITE_FAILED + "File too large\n";
inline const std::string BAD_DESCRIPTOR
    = WRITE_FAILED + "Bad file descriptor\n";
constexpr int KILLED_BY_SIGPIPE = 128 + SIGPIPE;

inline const std::string CONTROLLER_PATH = "/com/vorn/TemperatureController";
// The proxy's start-up call.
inline const std::string STARTUP_CALL
    = CONTROLLER_PATH
      + " org.freedesktop.DBus.Properties.GetAll "
        "('com.vorn.TemperatureController',)";

inline std::string
probe_call (int sensor_id)
{
  return CONTROLLER_PATH
         + " com.vorn.TemperatureController.GetTemperatureName ("
         + std::to_string (sensor_id) + ",)";
}

// What the controller should have been sent by a lookup that asked for the
// ids 0 to last_id: the proxy's start-up call, then one call per id.
inline Lines
calls_probing_up_to (int last_id)
{
  Lines calls = { STARTUP_CALL };
  for (int id = 0; id <= last_id; id++)
    calls.push_back (probe_call (id));
  return calls;
}
