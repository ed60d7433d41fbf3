// A library that a caller preloads into the command it starts, as stdbuf -e
// or a tracing tool does: stderr is fully buffered from the start, and the
// library writes a line there of its own when the process exits through
// exit(), as a library's exit handler may. A command that ends on a failed
// write must still show its message, and nothing after it.

#include <cstdio>

// A buffer of its own, which no leak check counts.
static char stderr_buffer[BUFSIZ];

__attribute__ ((constructor)) static void
buffer_stderr ()
{
  setvbuf (stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
}

__attribute__ ((destructor)) static void
write_at_exit ()
{
  fputs ("the caller's library has run at exit\n", stderr);
}
