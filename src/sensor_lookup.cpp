#include "sensor_lookup.h"
#include "standard_output.h"

#include <gio/gio.h>

#include <cstdarg>

gboolean debug_enabled = FALSE;

void
trace (const char *format, ...)
{
  if (!debug_enabled)
    return;
  va_list args;
  va_start (args, format);
  write_stdout_va (format, args);
  va_end (args);
}

// One probe: the name the service reports for sensor_id, or nullptr when the
// call fails or the reply is not one string, either of which ends the search.
static char *
get_sensor_name (GDBusProxy *proxy, gint32 sensor_id)
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (GVariant) reply = g_dbus_proxy_call_sync (
      proxy, GET_NAME_METHOD, g_variant_new ("(i)", sensor_id),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr)
    {
      trace ("Failed to get temperature name for id %d (%s)\n", sensor_id,
             error->message);
      return nullptr;
    }

  // The proxy has no interface description, so it does not check the reply.
  if (!g_variant_is_of_type (reply, G_VARIANT_TYPE ("(s)")))
    return nullptr;

  char *name = nullptr;
  g_variant_get (reply, "(s)", &name);
  return name;
}

gint32
find_sensor_id (const char *name)
{
  // The proxy keeps GDBus's default flags, as callers have always had them:
  // it may start the service, and the service sees the same start-up as
  // ever. That costs a GetAll call of org.freedesktop.DBus.Properties before
  // the first probe, which the bus's policy must allow too, and a match
  // rule for the service's signals, which wait in memory until the lookup
  // ends, since no main loop runs to dispatch them.
  g_autoptr (GError) error = nullptr;
  g_autoptr (GDBusProxy) proxy = g_dbus_proxy_new_for_bus_sync (
      G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, nullptr, SENSOR_SERVICE_NAME,
      SENSOR_OBJECT_PATH, SENSOR_INTERFACE, nullptr, &error);
  if (proxy == nullptr)
    {
      trace ("Could not open dbus connection: %s\n", error->message);
      return NO_SENSOR;
    }

  for (gint32 sensor_id = 0; sensor_id < SENSOR_ID_LIMIT; sensor_id++)
    {
      trace ("Trying sensor_id %d\n", sensor_id);

      g_autofree char *reported = get_sensor_name (proxy, sensor_id);
      if (reported == nullptr)
        return NO_SENSOR;

      trace ("sensor_id %d = %s\n", sensor_id, reported);

      if (g_strcmp0 (name, reported) == 0)
        {
          trace ("Found matching sensor_id %d\n", sensor_id);
          return sensor_id;
        }
    }
  return NO_SENSOR;
}
