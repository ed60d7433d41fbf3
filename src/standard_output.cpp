#include "standard_output.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

[[noreturn]] static void
end_for_write_error (int write_error)
{
  if (write_error == EPIPE)
    {
      // A caller may have started the tool with SIGPIPE blocked, as some
      // service managers and runtimes do: unblocked, the write's own
      // SIGPIPE, pending then, or the one raised here ends the tool.
      sigset_t sigpipe;
      sigemptyset (&sigpipe);
      sigaddset (&sigpipe, SIGPIPE);
      signal (SIGPIPE, SIG_DFL);
      // This thread's mask, on Linux; pthread_sigmask would need
      // libpthread before glibc 2.34 (Debian 11).
      sigprocmask (SIG_UNBLOCK, &sigpipe, nullptr);
      raise (SIGPIPE);
    }
  g_printerr ("Failed to write to standard output: %s\n",
              g_strerror (write_error));
  // Nothing may follow the message. glibc drops the text of a write that
  // failed, so exit() would not write it again; but it would run the exit
  // handlers and destructors of every library loaded, GLib's and a
  // preloaded one's, which may write or log after the message.
  _exit (1);
}

void
write_stdout_va (const char *format, va_list args)
{
  errno = 0;
  if (vprintf (format, args) < 0 || fflush (stdout) != 0)
    end_for_write_error (errno != 0 ? errno : EIO);
}

char *
in_locale_charset (const char *text)
{
  const char *charset = nullptr;
  if (g_get_charset (&charset) || !g_utf8_validate (text, -1, nullptr))
    return g_strdup (text);
  char *converted = g_convert_with_fallback (text, -1, charset, "UTF-8", "?",
                                             nullptr, nullptr, nullptr);
  // The charset that set_locale_from_environment leaves converts both
  // ways, and the text is valid UTF-8: no case can make this fail. Should
  // iconv fail all the same, the text goes out as it is rather than lost.
  if (converted == nullptr)
    return g_strdup (text);
  return converted;
}

static bool
converts (const char *to, const char *from)
{
  g_autofree char *nothing
      = g_convert ("", 0, to, from, nullptr, nullptr, nullptr);
  return nothing != nullptr;
}

// Whether GLib can print in the charset and read the C library's text in
// it: UTF-8, which GLib neither converts to nor from, or a charset that
// converts both ways.
static bool
usable_charset (const char *charset, bool is_utf8)
{
  return is_utf8
         || (converts (charset, "UTF-8") && converts ("UTF-8", charset));
}

void
set_locale_from_environment ()
{
  // GLib takes the charset that its CHARSET variable names before the
  // locale's, taking any name with "UTF-8" in it for UTF-8, and reads
  // CHARSET again only when the locale's charset changes: one that does not
  // convert is dropped before GLib first reads it. No thread runs yet.
  const char *named = g_getenv ("CHARSET");
  if (named != nullptr && *named != '\0'
      && !usable_charset (named, strstr (named, "UTF-8") != nullptr))
    g_unsetenv ("CHARSET");

  setlocale (LC_ALL, "");
  const char *charset = nullptr;
  const bool is_utf8 = g_get_charset (&charset);
  if (!usable_charset (charset, is_utf8))
    setlocale (LC_CTYPE, "C");
}

static void
print_error_in_locale_charset (const char *text)
{
  g_autofree char *converted = in_locale_charset (text);
  fputs (converted, stderr);
  fflush (stderr);
}

void
send_errors_in_locale_charset ()
{
  g_set_printerr_handler (print_error_in_locale_charset);
}

void
write_stdout (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  write_stdout_va (format, args);
  va_end (args);
}
