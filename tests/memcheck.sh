#!/bin/sh
# Runs a command under valgrind's memcheck for the test driver. Valgrind's
# own messages go to the file the driver names in TEST_LAUNCHER_LOG, apart
# from what the command writes to stderr, through a descriptor above the
# standard three: valgrind's --log-file would take the lowest free one,
# which is the command's stdout when a test has closed it.
: "${TEST_LAUNCHER_LOG:?is set by the test driver}"
# Every leak kind fails: a leaked proxy is still reachable from GLib's bus
# connection. GLib's own allocations that live until the end are
# suppressed, by GLib's glib.supp and by glib-one-time.supp, whose entries
# need the deep stacks to see where an allocation was made.
exec valgrind -q --log-fd=9 --leak-check=full --show-leak-kinds=all \
  --errors-for-leak-kinds=all --error-exitcode=99 --num-callers=40 \
  --suppressions=/usr/share/glib-2.0/valgrind/glib.supp \
  --suppressions="$(dirname "$0")/glib-one-time.supp" "$@" \
  9>"$TEST_LAUNCHER_LOG"
