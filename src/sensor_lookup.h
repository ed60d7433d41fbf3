#pragma once

#include <glib.h>

// The temperature controller service that knows the device's sensors.
constexpr char SENSOR_SERVICE_NAME[] = "com.vorn.TemperatureController";
constexpr char SENSOR_OBJECT_PATH[] = "/com/vorn/TemperatureController";
constexpr char SENSOR_INTERFACE[] = "com.vorn.TemperatureController";
constexpr char GET_NAME_METHOD[] = "GetTemperatureName";

// Ids 0 to SENSOR_ID_LIMIT - 1 are probed.
constexpr gint32 SENSOR_ID_LIMIT = 100;
constexpr gint32 NO_SENSOR = -1;

// Set by the command line before any lookup; traces every step on stdout.
extern gboolean debug_enabled;

// Prints one line of the trace when tracing is on; a line that cannot be
// written ends the run (see write_stdout). Names go out as the bytes they
// are: GLib's printing would convert them to the locale's charset and
// mangle them where that is not UTF-8.
void trace (const char *format, ...) G_GNUC_PRINTF (1, 2);

// Returns the lowest sensor id whose reported name equals name byte for
// byte, or NO_SENSOR when none does or the service cannot be asked.
gint32 find_sensor_id (const char *name);
