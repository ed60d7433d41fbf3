// The floors for a lookup within GLib's D-Bus client: the same calls as
// sensorfind, with no tracing and no option parsing. Prints the matching id
// or -1.
//   floor-client NAME          straight on the shared system bus connection,
//                              with no proxy: GDBus's own floor
//   floor-client --proxy NAME  through a proxy made as sensorfind makes it,
//                              with the default flags: the floor that
//                              sensorfind can reach

#include <gio/gio.h>

#include <cstdio>
#include <cstring>

static GVariant *
get_name (GDBusConnection *bus, GDBusProxy *proxy, gint32 sensor_id)
{
  if (proxy != nullptr)
    return g_dbus_proxy_call_sync (
        proxy, "GetTemperatureName", g_variant_new ("(i)", sensor_id),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  return g_dbus_connection_call_sync (
      bus, "com.vorn.TemperatureController", "/com/vorn/TemperatureController",
      "com.vorn.TemperatureController", "GetTemperatureName",
      g_variant_new ("(i)", sensor_id), G_VARIANT_TYPE ("(s)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
}

int
main (int argc, char **argv)
{
  const bool through_proxy = argc == 3 && strcmp (argv[1], "--proxy") == 0;
  if (argc != 2 && !through_proxy)
    return 1;

  g_autoptr (GDBusConnection) bus = nullptr;
  g_autoptr (GDBusProxy) proxy = nullptr;
  if (through_proxy)
    proxy = g_dbus_proxy_new_for_bus_sync (
        G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, nullptr,
        "com.vorn.TemperatureController", "/com/vorn/TemperatureController",
        "com.vorn.TemperatureController", nullptr, nullptr);
  else
    bus = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  gint32 found = -1;
  for (gint32 sensor_id = 0; (bus || proxy) && found < 0 && sensor_id < 100;
       sensor_id++)
    {
      g_autoptr (GVariant) reply = get_name (bus, proxy, sensor_id);
      if (reply == nullptr
          || !g_variant_is_of_type (reply, G_VARIANT_TYPE ("(s)")))
        break;
      const char *name = nullptr;
      g_variant_get (reply, "(&s)", &name);
      if (g_strcmp0 (name, argv[argc - 1]) == 0)
        found = sensor_id;
    }
  printf ("%d\n", found);
  return 0;
}
