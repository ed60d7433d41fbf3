#!/bin/sh
# Fails when the test driver named has a case that GoogleTest would leave
# out as disabled (named DISABLED_...), which a run counts as passed.
#   no-disabled-case.sh DRIVER
set -eu
cases=$("$1" --gtest_list_tests)
if printf '%s\n' "$cases" | grep DISABLED_; then
  echo "$1: disabled cases, above, would pass without running" >&2
  exit 1
fi
