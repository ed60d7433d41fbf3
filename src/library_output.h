#pragma once

#include <glib.h>

// Whether GLib's default log writer shows a message of this level and
// domain when G_MESSAGES_DEBUG is messages_debug (nullptr: unset), by the
// rule of GLib 2.66, the oldest release the tool supports.
bool library_message_shown (GLogLevelFlags level, const char *domain,
                            const char *messages_debug);

// Sends GLib's log messages that its default writer would put on stdout
// (informational, debug and user-defined levels) to stderr instead.
void send_library_log_to_stderr ();

// Sends whatever GLib prints with g_print from now on, such as the dumps
// that G_DBUS_DEBUG asks for, to stderr.
void send_library_prints_to_stderr ();
