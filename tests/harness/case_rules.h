// The rules that both drivers apply to a run of their cases, on top of
// GoogleTest's, so that a caller only asks and never reads GoogleTest's
// text: a disabled case, which GoogleTest passes by not running it, fails
// the run; a skipped case fails it when SENSORFIND_TEST_NO_SKIPS=1 asks
// for a run where nothing may skip, as CI's and the device's are.

#pragma once

// Runs the cases selected, then prints a line for each reason that cases
// were skipped for, "DRIVER: skipped N: REASON", by which callers tell a
// testbed's limits (no namespace to hide /dev) from a fault, and a line
// for the disabled cases, if any; returns the driver's exit status.
int run_cases_by_the_rules (const char *driver);
