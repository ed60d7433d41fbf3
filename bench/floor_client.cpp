// The floor for a lookup within GLib's D-Bus client: the same calls as
// sensorfind, straight on the shared system bus connection, with no proxy,
// no tracing and no option parsing. Prints the matching id or -1.

#include <gio/gio.h>

#include <cstdio>

int
main (int argc, char **argv)
{
  if (argc != 2)
    return 1;

  g_autoptr (GDBusConnection) bus
      = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  gint32 found = -1;
  for (gint32 sensor_id = 0; bus && found < 0 && sensor_id < 100; sensor_id++)
    {
      g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
          bus, "com.vorn.TemperatureController",
          "/com/vorn/TemperatureController", "com.vorn.TemperatureController",
          "GetTemperatureName", g_variant_new ("(i)", sensor_id),
          G_VARIANT_TYPE ("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply == nullptr)
        break;
      const char *name = nullptr;
      g_variant_get (reply, "(&s)", &name);
      if (g_strcmp0 (name, argv[1]) == 0)
        found = sensor_id;
    }
  printf ("%d\n", found);
  return 0;
}
