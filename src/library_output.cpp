// Stdout carries only the tool's own lines, whatever GLib's environment
// asks of the library: everything GLib would write there on its own goes to
// stderr.

#include "library_output.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{

// The levels that GLib's default writer always shows, on stderr.
constexpr int ALWAYS_SHOWN = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL
                             | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE;
constexpr int ASKED_FOR = G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG;

const char *
log_domain (const GLogField *fields, gsize n_fields)
{
  for (gsize i = 0; i < n_fields; i++)
    if (g_strcmp0 (fields[i].key, "GLIB_DOMAIN") == 0)
      return static_cast<const char *> (fields[i].value);
  return nullptr;
}

GLogWriterOutput
write_library_log (GLogLevelFlags level, const GLogField *fields,
                   gsize n_fields, gpointer)
{
  // Fatal messages are among these: G_DEBUG makes only warnings and
  // criticals fatal, and the tool sets no fatal mask of its own.
  if ((level & ALWAYS_SHOWN) != 0)
    return g_log_writer_default (level, fields, n_fields, nullptr);
  if (library_message_shown (level, log_domain (fields, n_fields),
                             g_getenv ("G_MESSAGES_DEBUG")))
    {
      g_autofree char *line = g_log_writer_format_fields (
          level, fields, n_fields, g_log_writer_supports_color (STDERR_FILENO));
      fprintf (stderr, "%s\n", line);
      fflush (stderr);
    }
  return G_LOG_WRITER_HANDLED;
}

// Called from GDBus's worker thread too: fputs takes the stream's lock, so
// that no dump lands inside a line of the main thread's. (An unlocked
// write garbles one run in hundreds: no case shows that reliably.) Not
// flushed: the dumps keep the buffering that the caller gave stderr. No
// case shows that reliably either: what a signal's end loses of them is
// what the buffer held then, which depends on where their length falls
// against the buffer's, and GLib 2.66 flushes stderr at points of its own.
void
print_to_stderr (const char *text)
{
  fputs (text, stderr);
}

} // namespace

// GLib's own writer cannot be told to keep off stdout before 2.68
// (g_log_writer_default_set_use_stderr), so the tool decides for itself
// which messages to show, by the rule of 2.66, the oldest GLib it supports;
// newer releases refined the rule, and the tool behaves the same on all.
//
// GLib 2.66's g_log_writer_default: a domain is asked for when its name
// appears anywhere in the value, even inside another name; "all" must be
// the whole value; a message without a domain needs "all".
bool
library_message_shown (GLogLevelFlags level, const char *domain,
                       const char *messages_debug)
{
  if ((level & ALWAYS_SHOWN) != 0 || (level >> G_LOG_LEVEL_USER_SHIFT) != 0)
    return true;
  if ((level & ASKED_FOR) == 0 || messages_debug == nullptr)
    return false;
  if (strcmp (messages_debug, "all") == 0)
    return true;
  return domain != nullptr && strstr (messages_debug, domain) != nullptr;
}

void
send_library_log_to_stderr ()
{
  g_log_set_writer_func (write_library_log, nullptr, nullptr);
}

void
send_library_prints_to_stderr ()
{
  g_set_print_handler (print_to_stderr);
}
