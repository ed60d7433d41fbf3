// The match rules that clients add on a bus, as a monitor of it sees them.

#include "call_monitor.h"

#include <algorithm>

namespace
{

// A connection of its own to the bus at the address.
GDBusConnection *
new_bus_connection (const std::string &address, GError **error)
{
  return g_dbus_connection_new_for_address_sync (
      address.c_str (),
      static_cast<GDBusConnectionFlags> (
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
          | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

// Adds a match rule for the connection, once the bus has taken it.
bool
add_match_rule (GDBusConnection *connection, const std::string &rule,
                GError **error)
{
  g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "AddMatch", g_variant_new ("(s)", rule.c_str ()),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  return reply != nullptr;
}

} // namespace

MatchRuleMonitor::MatchRuleMonitor (const std::string &bus_address)
    : bus_address_ (bus_address)
{
  g_mutex_init (&lock_);
  g_cond_init (&added_);
  g_autoptr (GError) error = nullptr;
  monitor_ = new_bus_connection (bus_address, &error);
  if (monitor_ == nullptr)
    {
      ADD_FAILURE () << "no connection for the monitor: " << error->message;
      return;
    }
  filter_ = g_dbus_connection_add_filter (monitor_, take_rule, this, nullptr);
  const char *rules[] = { "type='method_call',interface='org.freedesktop.DBus',"
                          "member='AddMatch'",
                          nullptr };
  g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
      monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
      g_variant_new ("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (reply == nullptr)
    ADD_FAILURE () << "the bus refused a monitor: " << error->message;
}

MatchRuleMonitor::~MatchRuleMonitor ()
{
  if (monitor_ != nullptr)
    {
      g_dbus_connection_remove_filter (monitor_, filter_);
      g_dbus_connection_close_sync (monitor_, nullptr, nullptr);
    }
  g_clear_object (&monitor_);
  g_cond_clear (&added_);
  g_mutex_clear (&lock_);
}

// On the connection's worker thread. The copies of others' calls are taken
// here, before the connection would answer them: a monitor may send nothing.
GDBusMessage *
MatchRuleMonitor::take_rule (GDBusConnection *, GDBusMessage *message,
                             gboolean incoming, gpointer monitor)
{
  if (!incoming
      || g_dbus_message_get_message_type (message)
             != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  auto *self = static_cast<MatchRuleMonitor *> (monitor);
  GVariant *body = g_dbus_message_get_body (message);
  const char *rule = "";
  if (body != nullptr && g_variant_is_of_type (body, G_VARIANT_TYPE ("(s)")))
    g_variant_get (body, "(&s)", &rule);
  g_mutex_lock (&self->lock_);
  self->rules_.emplace_back (rule);
  g_cond_signal (&self->added_);
  g_mutex_unlock (&self->lock_);
  g_object_unref (message);
  return nullptr;
}

Lines
MatchRuleMonitor::rules_added ()
{
  if (monitor_ == nullptr)
    return {};
  // A rule of a connection of its own, added after all that came before
  // this call: once the monitor has it, it has every earlier one too.
  g_autofree char *guid = g_dbus_generate_guid ();
  const std::string marker
      = std::string ("type='signal',member='MonitorMarker',arg0='") + guid
        + "'";
  g_autoptr (GError) error = nullptr;
  g_autoptr (GDBusConnection) marking
      = new_bus_connection (bus_address_, &error);
  if (marking == nullptr || !add_match_rule (marking, marker, &error))
    {
      ADD_FAILURE () << "cannot mark the monitor's place: " << error->message;
      return {};
    }
  const gint64 deadline
      = g_get_monotonic_time ()
        + std::chrono::duration_cast<std::chrono::microseconds> (START_TIMEOUT)
              .count ();
  g_mutex_lock (&lock_);
  auto end = std::find (rules_.begin (), rules_.end (), marker);
  while (end == rules_.end () && g_cond_wait_until (&added_, &lock_, deadline))
    end = std::find (rules_.begin (), rules_.end (), marker);
  const bool marked = end != rules_.end ();
  Lines rules (rules_.begin (), end);
  g_mutex_unlock (&lock_);
  if (!marked)
    ADD_FAILURE () << "the monitor did not see its own marker in time";
  return rules;
}
