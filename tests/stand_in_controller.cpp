// stand-in-controller: a scriptable stand-in for the temperature controller
// service. It reports the names it is given for ids 0 to n-1, answers later
// ids with an error and writes every method call it receives to stdout, one
// line each, after a first line "ready". The replies are sent from a
// connection filter so that any body at all can be sent, whatever the method
// is meant to return. When it leaves its bus it says why on stderr; it exits
// with status 1 when it could not own or lost its name, and with status 2
// when it could not start. A call it holds is answered on SIGUSR1, or after
// a given time. On SIGUSR2 it releases its name and stays on the bus,
// answering as before. Queued behind another owner, it says "ready" once it
// waits in the queue, and "acquired" when the name becomes its own.

#include <gio/gio.h>
#include <glib-unix.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{

constexpr char BUS_NAME[] = "com.vorn.TemperatureController";
constexpr char OBJECT_PATH[] = "/com/vorn/TemperatureController";
constexpr char INTERFACE[] = "com.vorn.TemperatureController";

constexpr char PROGRAM[] = "stand-in-controller";

struct Script
{
  char **names = nullptr;
  GHashTable *odd_replies = nullptr; // sensor id -> GVariant body
  gint vanish_at = -1;
  gint leave_after = -1;
  // Set on GDBus's worker thread once it has answered leave_after: from
  // then on it neither records nor answers a call.
  std::atomic<bool> left{ false };
  gint hold_at = -1;
  gint hold_for_ms = -1; // -1: until SIGUSR1
  GMainLoop *loop = nullptr;
  GDBusConnection *connection = nullptr;
  // The call held, set on GDBus's worker thread and answered on the main
  // thread.
  GMutex held_lock;
  GDBusMessage *held = nullptr;
  bool queue = false;
  bool owned = false;
  bool queued = false;
  guint owner_id = 0;
  // Why it leaves its bus, and its exit status then: the first reason wins.
  const char *leaving_because = nullptr;
  int exit_status = 0;
};

// Safe from GDBus's worker thread too: the loop quits under its own lock.
void
leave (Script &script, const char *because, int exit_status)
{
  if (script.leaving_because == nullptr)
    {
      script.leaving_because = because;
      script.exit_status = exit_status;
    }
  g_main_loop_quit (script.loop);
}

// One line a call; its message flags, such as NO_AUTO_START, follow only
// when it has any.
void
record_call (GDBusMessage *call)
{
  GVariant *body = g_dbus_message_get_body (call);
  g_autofree char *args
      = body ? g_variant_print (body, FALSE) : g_strdup ("()");
  const unsigned flags = g_dbus_message_get_flags (call);
  g_autofree char *flags_text
      = flags ? g_strdup_printf (" flags=0x%x", flags) : g_strdup ("");
  g_autofree char *line
      = g_strdup_printf ("%s %s.%s %s%s\n", g_dbus_message_get_path (call),
                         g_dbus_message_get_interface (call),
                         g_dbus_message_get_member (call), args, flags_text);
  fputs (line, stdout);
  fflush (stdout);
}

// Whether the call's body is one sensor id, and which.
bool
get_sensor_id (GDBusMessage *call, gint32 *sensor_id)
{
  GVariant *body = g_dbus_message_get_body (call);
  if (body == nullptr || !g_variant_is_of_type (body, G_VARIANT_TYPE ("(i)")))
    return false;
  g_variant_get (body, "(i)", sensor_id);
  return true;
}

GDBusMessage *
answer_get_name (const Script &script, GDBusMessage *call)
{
  gint32 sensor_id = 0;
  if (!get_sensor_id (call, &sensor_id))
    return g_dbus_message_new_method_error (
        call, "org.freedesktop.DBus.Error.InvalidArgs",
        "Expected one sensor id");

  auto *odd = static_cast<GVariant *> (
      g_hash_table_lookup (script.odd_replies, GINT_TO_POINTER (sensor_id)));
  g_autoptr (GDBusMessage) reply = g_dbus_message_new_method_reply (call);
  if (odd != nullptr)
    g_dbus_message_set_body (reply, odd);
  else if (sensor_id >= 0 && sensor_id < (gint32)g_strv_length (script.names))
    g_dbus_message_set_body (reply,
                             g_variant_new ("(s)", script.names[sensor_id]));
  else
    return g_dbus_message_new_method_error (
        call, "com.vorn.TemperatureController.Error.NoSuchSensor",
        "No sensor has id %d", sensor_id);
  return static_cast<GDBusMessage *> (g_steal_pointer (&reply));
}

GDBusMessage *
answer (const Script &script, GDBusMessage *call)
{
  const char *interface = g_dbus_message_get_interface (call);
  const char *member = g_dbus_message_get_member (call);
  if (g_strcmp0 (g_dbus_message_get_path (call), OBJECT_PATH) != 0)
    return g_dbus_message_new_method_error (
        call, "org.freedesktop.DBus.Error.UnknownObject", "No such object");
  if (g_strcmp0 (interface, INTERFACE) == 0
      && g_strcmp0 (member, "GetTemperatureName") == 0)
    return answer_get_name (script, call);
  if (g_strcmp0 (interface, "org.freedesktop.DBus.Properties") == 0
      && g_strcmp0 (member, "GetAll") == 0)
    {
      GDBusMessage *reply = g_dbus_message_new_method_reply (call);
      g_dbus_message_set_body (reply, g_variant_new_parsed ("(@a{sv} {},)"));
      return reply;
    }
  return g_dbus_message_new_method_error (
      call, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
}

// Whether the call asks for this id, which -1 never is.
bool
asks_for (GDBusMessage *call, gint wanted_id)
{
  gint32 sensor_id = 0;
  return wanted_id >= 0 && get_sensor_id (call, &sensor_id)
         && sensor_id == wanted_id;
}

// Marked as left before the answer goes out, so that no call that follows
// it is taken.
void
send_answer (Script &script, GDBusMessage *call)
{
  g_autoptr (GDBusMessage) reply = answer (script, call);
  if (asks_for (call, script.leave_after))
    {
      script.left = true;
      leave (script, "answered the id to leave after", 0);
    }
  g_dbus_connection_send_message (script.connection, reply,
                                  G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                  nullptr);
}

gboolean
answer_held_call (gpointer user_data)
{
  auto &script = *static_cast<Script *> (user_data);
  g_mutex_lock (&script.held_lock);
  g_autoptr (GDBusMessage) call = script.held;
  script.held = nullptr;
  g_mutex_unlock (&script.held_lock);
  if (call != nullptr)
    send_answer (script, call);
  return G_SOURCE_CONTINUE;
}

gboolean
answer_held_call_once (gpointer user_data)
{
  answer_held_call (user_data);
  return G_SOURCE_REMOVE;
}

// Held before the call is recorded, so that a SIGUSR1 sent once the record
// is seen always finds it.
void
hold (Script &script, GDBusMessage *call)
{
  g_mutex_lock (&script.held_lock);
  g_clear_object (&script.held);
  script.held = static_cast<GDBusMessage *> (g_object_ref (call));
  g_mutex_unlock (&script.held_lock);
  if (script.hold_for_ms < 0)
    return;
  g_autoptr (GSource) timer = g_timeout_source_new (script.hold_for_ms);
  g_source_set_callback (timer, answer_held_call_once, &script, nullptr);
  g_source_attach (timer, g_main_loop_get_context (script.loop));
}

// Runs on GDBus's worker thread, for every message in either direction.
GDBusMessage *
filter_calls (GDBusConnection *, GDBusMessage *message, gboolean incoming,
              gpointer user_data)
{
  if (!incoming
      || g_dbus_message_get_message_type (message)
             != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;

  auto &script = *static_cast<Script *> (user_data);
  g_autoptr (GDBusMessage) call = message;
  if (script.left)
    return nullptr;
  if (asks_for (call, script.hold_at))
    {
      hold (script, call);
      record_call (call);
      return nullptr;
    }
  record_call (call);
  if (asks_for (call, script.vanish_at))
    {
      leave (script, "asked for the id to vanish at", 0);
      return nullptr;
    }
  send_answer (script, call);
  return nullptr;
}

// "ID=BODY", BODY in GVariant text form, such as "3=(42,)".
bool
add_odd_reply (GHashTable *odd_replies, const char *spec, GError **error)
{
  char *body_text = nullptr;
  gint64 sensor_id = g_ascii_strtoll (spec, &body_text, 10);
  if (body_text == spec || *body_text != '=')
    {
      g_set_error (error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                   "Expected ID=BODY, got %s", spec);
      return false;
    }
  GVariant *body
      = g_variant_parse (nullptr, body_text + 1, nullptr, nullptr, error);
  if (body == nullptr)
    return false;
  g_hash_table_insert (odd_replies, GINT_TO_POINTER ((gint)sensor_id),
                       g_variant_ref_sink (body));
  return true;
}

void
announce_ready ()
{
  fputs ("ready\n", stdout);
  fflush (stdout);
}

void
on_name_acquired (GDBusConnection *, const char *, gpointer user_data)
{
  auto &script = *static_cast<Script *> (user_data);
  script.owned = true;
  if (!script.queued)
    announce_ready ();
  else
    {
      fputs ("acquired\n", stdout);
      fflush (stdout);
    }
}

// GLib reports a request that waits in the queue as a name lost.
void
on_name_lost (GDBusConnection *, const char *, gpointer user_data)
{
  auto &script = *static_cast<Script *> (user_data);
  if (script.queue && !script.owned && !script.queued)
    {
      script.queued = true;
      announce_ready ();
      return;
    }
  leave (script,
         script.owned ? "lost its name"
                      : "could not own its name (taken, "
                        "or denied by the bus's policy)",
         1);
}

gboolean
release_name (gpointer user_data)
{
  auto &script = *static_cast<Script *> (user_data);
  if (script.owner_id != 0)
    g_bus_unown_name (script.owner_id);
  script.owner_id = 0;
  return G_SOURCE_CONTINUE;
}

void
on_connection_closed (GDBusConnection *, gboolean, GError *, gpointer user_data)
{
  leave (*static_cast<Script *> (user_data), "its bus connection closed", 0);
}

} // namespace

int
main (int argc, char **argv)
{
  setlocale (LC_ALL, "");

  g_auto (GStrv) names = nullptr;
  g_auto (GStrv) odd_reply_specs = nullptr;
  gint sensor_count = 0;
  gint vanish_at = -1;
  gint leave_after = -1;
  gint hold_at = -1;
  gint hold_for_ms = -1;
  gboolean unowned = FALSE;
  gboolean queue = FALSE;
  gboolean fail_start = FALSE;
  const GOptionEntry entries[] = {
    { "sensor", 's', 0, G_OPTION_ARG_STRING_ARRAY, &names,
      "Report NAME for the next id", "NAME" },
    { "count", 'n', 0, G_OPTION_ARG_INT, &sensor_count,
      "Add sensors named sensor-K up to N sensors in all", "N" },
    { "odd-reply", 0, 0, G_OPTION_ARG_STRING_ARRAY, &odd_reply_specs,
      "Answer the id with this body", "ID=BODY" },
    { "vanish-at", 0, 0, G_OPTION_ARG_INT, &vanish_at,
      "Leave the bus when asked for ID", "ID" },
    { "leave-after", 0, 0, G_OPTION_ARG_INT, &leave_after,
      "Answer the call for ID, then leave the bus", "ID" },
    { "hold-at", 0, 0, G_OPTION_ARG_INT, &hold_at,
      "Hold the call for ID until SIGUSR1, then answer it", "ID" },
    { "hold-for", 0, 0, G_OPTION_ARG_INT, &hold_for_ms,
      "Answer the held call after MS milliseconds instead", "MS" },
    { "unowned", 0, 0, G_OPTION_ARG_NONE, &unowned,
      "Connect without owning the service name", nullptr },
    { "queue", 0, 0, G_OPTION_ARG_NONE, &queue,
      "Wait in the queue for the name if another owns it", nullptr },
    { "fail-start", 0, 0, G_OPTION_ARG_NONE, &fail_start,
      "Exit with status 2 at once, as a service that cannot start", nullptr },
    {},
  };
  g_autoptr (GOptionContext) context = g_option_context_new (nullptr);
  g_option_context_add_main_entries (context, entries, nullptr);
  g_autoptr (GError) error = nullptr;
  if (!g_option_context_parse (context, &argc, &argv, &error))
    {
      g_printerr ("%s: %s\n", PROGRAM, error->message);
      return 2;
    }
  if (fail_start)
    {
      g_printerr ("%s: failing its start, as asked\n", PROGRAM);
      return 2;
    }

  g_autoptr (GPtrArray) all_names = g_ptr_array_new_with_free_func (g_free);
  for (char **name = names; name && *name; name++)
    g_ptr_array_add (all_names, g_strdup (*name));
  for (guint k = all_names->len; k < (guint)MAX (sensor_count, 0); k++)
    g_ptr_array_add (all_names, g_strdup_printf ("sensor-%u", k));
  g_ptr_array_add (all_names, nullptr);

  g_autoptr (GHashTable) odd_replies = g_hash_table_new_full (
      nullptr, nullptr, nullptr, (GDestroyNotify)g_variant_unref);
  for (char **spec = odd_reply_specs; spec && *spec; spec++)
    if (!add_odd_reply (odd_replies, *spec, &error))
      {
        g_printerr ("%s: %s\n", PROGRAM, error->message);
        return 2;
      }

  g_autoptr (GMainLoop) loop = g_main_loop_new (nullptr, FALSE);
  Script script;
  g_mutex_init (&script.held_lock);
  script.names = reinterpret_cast<char **> (all_names->pdata);
  script.odd_replies = odd_replies;
  script.vanish_at = vanish_at;
  script.leave_after = leave_after;
  script.queue = queue;
  script.hold_at = hold_at;
  script.hold_for_ms = hold_for_ms;
  script.loop = loop;

  g_autoptr (GDBusConnection) connection
      = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (connection == nullptr)
    {
      g_printerr ("%s: %s\n", PROGRAM, error->message);
      return 2;
    }
  g_dbus_connection_set_exit_on_close (connection, FALSE);
  script.connection = connection;
  guint release_id = g_unix_signal_add (SIGUSR1, answer_held_call, &script);
  guint unown_id = g_unix_signal_add (SIGUSR2, release_name, &script);
  guint filter_id = g_dbus_connection_add_filter (connection, filter_calls,
                                                  &script, nullptr);

  // Ready once it can be called; gone once its bus is, or its name.
  g_signal_connect (connection, "closed", G_CALLBACK (on_connection_closed),
                    &script);
  if (unowned)
    announce_ready ();
  else
    script.owner_id = g_bus_own_name_on_connection (
        connection, BUS_NAME,
        queue ? G_BUS_NAME_OWNER_FLAGS_NONE
              : G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        on_name_acquired, on_name_lost, &script, nullptr);
  g_main_loop_run (loop);
  g_printerr ("%s: leaving: %s\n", PROGRAM, script.leaving_because);

  if (script.owner_id != 0)
    g_bus_unown_name (script.owner_id);
  g_dbus_connection_remove_filter (connection, filter_id);
  g_source_remove (release_id);
  g_source_remove (unown_id);
  g_clear_object (&script.held);
  g_mutex_clear (&script.held_lock);
  g_dbus_connection_close_sync (connection, nullptr, nullptr);
  return script.exit_status;
}
