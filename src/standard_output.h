#pragma once

#include <glib.h>

#include <cstdarg>

// Writes to stdout and flushes at once, so that each line reaches its
// reader as it happens. The first write that fails ends the run there and
// then: output that never arrived must not pass for success, and a lookup
// whose trace nobody reads has no reason to go on asking. A reader that
// went away, as head does, ends the tool as it ends any filter in a
// pipeline, by SIGPIPE; any other failure is reported on stderr with that
// write's own error, and the status is 1.
void write_stdout (const char *format, ...) G_GNUC_PRINTF (1, 2);
void write_stdout_va (const char *format, va_list args) G_GNUC_PRINTF (1, 0);

// GLib's text, which is UTF-8, in the locale's charset, with "?" for what
// the charset lacks; text that is not UTF-8, such as an argument quoted in
// a message, as it is. Free it with g_free.
char *in_locale_charset (const char *text);

// Sets the locale from the environment. Where the C library cannot convert
// between UTF-8 and the charset that GLib takes, the locale's or the one
// that GLib's CHARSET variable names, as on an image whose glibc lacks its
// gconv modules, GLib could neither read the C library's messages nor
// print its own: the locale then keeps its language but takes the C
// locale's charset, ASCII, which glibc always converts.
void set_locale_from_environment ();

// Sends what g_printerr prints to stderr in the locale's charset, as
// GLib's own printing did up to 2.84 on every GLib: from 2.90 on it writes
// UTF-8 unconverted to a pipe or a file.
void send_errors_in_locale_charset ();
