// The harness itself: nothing outlives the driver, teardown is bounded, no
// helper waits on a full pipe, and a command gets only the descriptors it
// is given.

#include "harness.h"

#include <glib.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace
{

// A process descriptor, readable once the process has ended.
int
open_process (const std::string &pid)
{
  return static_cast<int> (syscall (SYS_pidfd_open, std::stoi (pid), 0));
}

// The driver's --hold-helpers mode holds a bus and a stand-in until it is
// killed.
TEST (Harness, KilledDriverLeavesNothingBehind)
{
  g_autofree char *self = g_file_read_link ("/proc/self/exe", nullptr);
  Helper driver ({ self, "--hold-helpers" }, "");
  std::string line = driver.read_line (Clock::now () + START_TIMEOUT);
  g_auto (GStrv) pids = g_strsplit (line.c_str (), " ", 0);
  ASSERT_EQ (g_strv_length (pids), 3u) << "no helpers started: " << line;
  ASSERT_STREQ (pids[0], "helpers");

  std::vector<pollfd> helpers;
  for (int i = 1; i <= 2; i++)
    {
      helpers.push_back ({ open_process (pids[i]), POLLIN, 0 });
      if (helpers.back ().fd < 0 && errno == ENOSYS)
        FAIL () << "this kernel lacks pidfd_open (Linux 5.3 or later), "
                   "which this test needs to watch the helpers end";
    }
  ASSERT_TRUE (
      std::all_of (helpers.begin (), helpers.end (),
                   [] (const pollfd &helper) { return helper.fd >= 0; }))
      << "a helper had ended before its driver";
  driver.kill ();

  int ended = 0;
  auto deadline = Clock::now () + START_TIMEOUT;
  while (ended < 2
         && poll_until (helpers.data (), helpers.size (), deadline) > 0)
    for (auto &helper : helpers)
      if (helper.revents != 0)
        {
          close (helper.fd);
          helper.fd = -1;
          ended++;
        }
  EXPECT_EQ (ended, 2) << "the bus or the stand-in outlived its driver";
  for (const auto &helper : helpers)
    if (helper.fd >= 0)
      close (helper.fd);
}

// A helper that ignores SIGTERM still ends with its scope, within a bound.
TEST (Harness, TeardownKillsHelperThatIgnoresSigterm)
{
  auto started = Clock::now ();
  {
    Helper stubborn (
        { "/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 600" }, "");
    ASSERT_EQ (stubborn.read_line (Clock::now () + START_TIMEOUT), "ready");
  }
  EXPECT_LT (Clock::now () - started, START_TIMEOUT + STOP_TIMEOUT);
}

// A helper writing far more than a pipe holds (64 KiB) runs to its end
// while the test waits for something else.
TEST (Harness, HelperNeverWaitsOnAFullPipe)
{
  Helper chatty ({ "/bin/sh", "-c", "seq 20000" }, "");
  EXPECT_TRUE (chatty.exits_before (Clock::now () + START_TIMEOUT));
  Lines lines = chatty.lines_so_far ();
  ASSERT_EQ (lines.size (), 20000u);
  EXPECT_EQ (lines.front (), "1");
  EXPECT_EQ (lines.back (), "20000");
}

// A command has the descriptors its caller gives it open, and no other.
struct DescriptorCase : NamedRow
{
  Closed closed;
  std::string open;
};

using DescriptorTest = ::testing::TestWithParam<DescriptorCase>;

INSTANTIATE_TEST_SUITE_P (
    Harness, DescriptorTest,
    ::testing::Values (
        DescriptorCase{ "StandardThree", Closed::NEITHER, "0\n1\n2\n" },
        DescriptorCase{ "StdinClosed", Closed::STDIN, "1\n2\n" },
        DescriptorCase{ "StderrClosed", Closed::STDERR, "0\n1\n" }),
    ::testing::PrintToStringParamName ());

TEST_P (DescriptorTest, CommandGetsOnlyThoseGiven)
{
  RunSetup setup;
  setup.closed = GetParam ().closed;
  // The shell's own descriptors, listed by a child of it.
  ToolResult run
      = run_command ({ "/bin/sh", "-c", "ls /proc/$$/fd" }, "", setup);
  EXPECT_EQ (run.out, GetParam ().open);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
}

} // namespace
