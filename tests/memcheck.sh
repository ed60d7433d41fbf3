#!/bin/sh
# Runs a command under valgrind's memcheck for the test driver. Valgrind's
# own messages go to the file the driver names in TEST_LAUNCHER_LOG, apart
# from what the command writes to stderr, through a descriptor above the
# standard three: valgrind's --log-file would take the lowest free one,
# which is the command's stdout when a test has closed it.
: "${TEST_LAUNCHER_LOG:?is set by the test driver}"
exec valgrind -q --log-fd=9 --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --error-exitcode=99 \
  --suppressions=/usr/share/glib-2.0/valgrind/glib.supp "$@" \
  9>"$TEST_LAUNCHER_LOG"
