// Black-box tests: sensorfind runs as its callers run it, against a private
// dbus-daemon and a stand-in temperature controller that records each call.

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// Generous, since the tool may run under valgrind or an emulator.
constexpr auto START_TIMEOUT = std::chrono::seconds (30);
constexpr auto RUN_TIMEOUT = std::chrono::seconds (90);

// The command that runs the binary under test, from our own command line.
Lines tool_command;

// Every process of a test sees the private bus as its system bus, fails on
// any GLib critical and runs in a UTF-8 locale.
GStrv
child_environment (const std::string &bus_address)
{
  char **env = g_get_environ ();
  env = g_environ_unsetenv (env, "DBUS_SESSION_BUS_ADDRESS");
  env = g_environ_setenv (env, "G_DEBUG", "fatal-criticals", TRUE);
  env = g_environ_setenv (env, "LC_ALL", "C.UTF-8", TRUE);
  return g_environ_setenv (env, "DBUS_SYSTEM_BUS_ADDRESS", bus_address.c_str (),
                           TRUE);
}

std::vector<const char *>
c_argv (const Lines &args)
{
  std::vector<const char *> argv (args.size () + 1, nullptr);
  std::transform (args.begin (), args.end (), argv.begin (),
                  [] (const std::string &arg) { return arg.c_str (); });
  return argv;
}

// Some of Debian 12's glibc builds declare pidfd_open without C linkage.
int
process_exit_fd (GPid pid)
{
  return static_cast<int> (syscall (SYS_pidfd_open, pid, 0));
}

int
milliseconds_until (Clock::time_point deadline)
{
  auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
      deadline - Clock::now ());
  return left.count () > 0 ? static_cast<int> (left.count ()) : 0;
}

// A helper process whose stdout we read line by line; it is stopped with
// SIGTERM when this goes out of scope.
class Helper
{
public:
  Helper (const Lines &args, const std::string &bus_address)
  {
    g_auto (GStrv) env = child_environment (bus_address);
    g_autoptr (GError) error = nullptr;
    if (!g_spawn_async_with_pipes (
            nullptr, const_cast<char **> (c_argv (args).data ()), env,
            G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, nullptr,
            &out_fd_, nullptr, &error))
      ADD_FAILURE () << "cannot start " << args[0] << ": " << error->message;
  }

  ~Helper ()
  {
    if (pid_ <= 0)
      return;
    kill (pid_, SIGTERM);
    waitpid (pid_, nullptr, 0);
    close (out_fd_);
  }

  Helper (const Helper &) = delete;
  Helper &operator= (const Helper &) = delete;

  bool
  started () const
  {
    return pid_ > 0;
  }

  // The next line, or "" when none came before the deadline.
  std::string
  read_line (Clock::time_point deadline)
  {
    for (;;)
      {
        if (auto line = take_line ())
          return *line;
        if (!fill (milliseconds_until (deadline)))
          return "";
      }
  }

  // Every whole line written so far.
  Lines
  lines_so_far ()
  {
    while (fill (0))
      ;
    Lines lines;
    while (auto line = take_line ())
      lines.push_back (*line);
    return lines;
  }

private:
  // The first whole line read and not yet taken, if there is one.
  std::optional<std::string>
  take_line ()
  {
    auto end = buffer_.find ('\n');
    if (end == std::string::npos)
      return std::nullopt;
    std::string line = buffer_.substr (0, end);
    buffer_.erase (0, end + 1);
    return line;
  }

  bool
  fill (int timeout_ms)
  {
    if (!started ())
      return false;
    pollfd ready = { out_fd_, POLLIN, 0 };
    if (poll (&ready, 1, timeout_ms) != 1)
      return false;
    char chunk[4096];
    ssize_t got = read (out_fd_, chunk, sizeof chunk);
    if (got <= 0)
      return false;
    buffer_.append (chunk, got);
    return true;
  }

  GPid pid_ = 0;
  int out_fd_ = -1;
  std::string buffer_;
};

class PrivateBus
{
public:
  PrivateBus ()
  {
    g_autofree char *dir = g_dir_make_tmp ("sensorfind-bus-XXXXXX", nullptr);
    dir_ = dir;
    std::string listen = "unix:path=" + dir_ + "/socket";
    daemon_ = std::make_unique<Helper> (
        Lines{ DBUS_DAEMON, "--nofork", "--nopidfile", "--print-address=1",
               std::string ("--config-file=") + PRIVATE_BUS_CONFIG,
               "--address=" + listen },
        "");
    address_ = daemon_->read_line (Clock::now () + START_TIMEOUT);
  }

  ~PrivateBus ()
  {
    daemon_.reset ();
    g_unlink ((dir_ + "/socket").c_str ());
    g_rmdir (dir_.c_str ());
  }

  const std::string &
  address () const
  {
    return address_;
  }

  std::string
  unused_address () const
  {
    return "unix:path=" + dir_ + "/no-bus-here";
  }

private:
  std::string dir_;
  std::unique_ptr<Helper> daemon_;
  std::string address_;
};

struct ToolResult
{
  std::string out;
  std::string err;
  int status = -1; // exit status, or 128 + signal
};

enum class Output
{
  PIPE,
  FULL_DISK,
  CLOSED,
};

void
close_stdout (gpointer)
{
  close (STDOUT_FILENO);
}

// Runs the tool to its end and collects what it wrote and how it exited.
ToolResult
run_tool (const Lines &args, const std::string &bus_address,
          Output output = Output::PIPE)
{
  Lines command = tool_command;
  command.insert (command.end (), args.begin (), args.end ());
  g_auto (GStrv) env = child_environment (bus_address);

  int full_fd = output == Output::FULL_DISK ? open ("/dev/full", O_WRONLY) : -1;
  int out_fd = -1, err_fd = -1;
  GPid pid = 0;
  g_autoptr (GError) error = nullptr;
  gboolean spawned = g_spawn_async_with_pipes_and_fds (
      nullptr, c_argv (command).data (), env,
      static_cast<GSpawnFlags> (G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH
                                | G_SPAWN_STDIN_FROM_DEV_NULL),
      output == Output::CLOSED ? close_stdout : nullptr, nullptr, -1, full_fd,
      -1, nullptr, nullptr, 0, &pid, nullptr,
      output == Output::PIPE ? &out_fd : nullptr, &err_fd, &error);
  if (full_fd >= 0)
    close (full_fd);
  ToolResult run;
  if (!spawned)
    {
      ADD_FAILURE () << "cannot start " << command[0] << ": " << error->message;
      return run;
    }

  int exit_fd = process_exit_fd (pid);
  std::vector<pollfd> watched = { { exit_fd, POLLIN, 0 },
                                  { err_fd, POLLIN, 0 },
                                  { out_fd, POLLIN, 0 } };
  std::string *sinks[] = { nullptr, &run.err, &run.out };
  auto deadline = Clock::now () + RUN_TIMEOUT;
  bool exited = false;
  int open_pipes = out_fd >= 0 ? 2 : 1;
  while (!exited || open_pipes > 0)
    {
      if (poll (watched.data (), watched.size (), milliseconds_until (deadline))
          <= 0)
        {
          ADD_FAILURE () << "sensorfind did not finish in time";
          kill (pid, SIGKILL);
          break;
        }
      if (watched[0].revents)
        {
          exited = true;
          watched[0].fd = -1;
        }
      for (size_t i = 1; i < watched.size (); i++)
        {
          if (!watched[i].revents)
            continue;
          char chunk[4096];
          ssize_t got = read (watched[i].fd, chunk, sizeof chunk);
          if (got > 0)
            sinks[i]->append (chunk, got);
          else
            {
              close (watched[i].fd);
              watched[i].fd = -1;
              open_pipes--;
            }
        }
    }
  for (size_t i = 1; i < watched.size (); i++)
    if (watched[i].fd >= 0)
      close (watched[i].fd);
  close (exit_fd);

  int wait_status = 0;
  waitpid (pid, &wait_status, 0);
  run.status = WIFEXITED (wait_status) ? WEXITSTATUS (wait_status)
                                       : 128 + WTERMSIG (wait_status);
  return run;
}

const std::string CONTROLLER_PATH = "/com/vorn/TemperatureController";
const std::string STARTUP_CALL = CONTROLLER_PATH
                                 + " org.freedesktop.DBus.Properties.GetAll "
                                   "('com.vorn.TemperatureController',)";

std::string
probe_call (int sensor_id)
{
  return CONTROLLER_PATH
         + " com.vorn.TemperatureController.GetTemperatureName ("
         + std::to_string (sensor_id) + ",)";
}

// What the controller should have been sent by a lookup that asked for the
// ids 0 to last_id: the proxy's start-up call, then one call per id.
Lines
calls_probing_up_to (int last_id)
{
  Lines calls = { STARTUP_CALL };
  for (int id = 0; id <= last_id; id++)
    calls.push_back (probe_call (id));
  return calls;
}

const std::string HELP = "Usage:\n"
                         "  sensorfind [OPTION…]\n"
                         "\n"
                         "Help Options:\n"
                         "  -h, --help          Show help options\n"
                         "\n"
                         "Application Options:\n"
                         "  -d, --debug-all     Enable debug output prints\n"
                         "\n";
const std::string HELP_ON_ERROR = HELP + "\n";

const Lines FIVE_SENSORS
    = { "--sensor=cpu-thermal", "--sensor=gpu-thermal", "--sensor=battery",
        "--sensor=ambient", "--sensor=modem" };

// The trace of a lookup of gpu-thermal among FIVE_SENSORS.
const std::string GPU_TRACE = "Converting gpu-thermal to id\n"
                              "Trying sensor_id 0\n"
                              "sensor_id 0 = cpu-thermal\n"
                              "Trying sensor_id 1\n"
                              "sensor_id 1 = gpu-thermal\n"
                              "Found matching sensor_id 1\n"
                              "1\n";

class SensorfindTest : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    ASSERT_FALSE (bus_.address ().empty ()) << "the private bus did not start";
  }

  void
  start_controller (const Lines &args)
  {
    Lines command = { FAKE_CONTROLLER };
    command.insert (command.end (), args.begin (), args.end ());
    controller_ = std::make_unique<Helper> (command, bus_.address ());
    ASSERT_EQ (controller_->read_line (Clock::now () + START_TIMEOUT), "ready");
  }

  ToolResult
  run_sensorfind (const Lines &args, Output output = Output::PIPE)
  {
    return run_tool (args, bus_.address (), output);
  }

  // Every call the controller has received so far.
  Lines
  calls ()
  {
    return controller_ ? controller_->lines_so_far () : Lines{};
  }

  PrivateBus bus_;
  std::unique_ptr<Helper> controller_;
};

template <typename Row>
class TableTest : public SensorfindTest,
                  public ::testing::WithParamInterface<Row>
{
};

// Table rows carry a name for the test's name and its failure messages.
template <typename Case>
auto
operator<< (std::ostream &os, const Case &row) -> decltype (row.name, os)
{
  return os << row.name;
}

template <typename Case>
std::string
case_name (const ::testing::TestParamInfo<Case> &info)
{
  return info.param.name;
}

// Command-line errors: a message on stderr, status 1, and no lookup at all.
struct UsageErrorCase
{
  const char *name;
  Lines args;
  std::string err;
};

using UsageErrorTest = TableTest<UsageErrorCase>;

const char TRY_HELP[] = "Try -? or --help for more information.\n";

INSTANTIATE_TEST_SUITE_P (
    CommandLine, UsageErrorTest,
    ::testing::Values (
        UsageErrorCase{ "NoArguments", {}, HELP_ON_ERROR },
        UsageErrorCase{ "OnlyTheSwitch", { "-d" }, HELP_ON_ERROR },
        UsageErrorCase{
            "TwoNames", { "cpu-thermal", "battery" }, HELP_ON_ERROR },
        UsageErrorCase{ "TwoNamesAroundTerminator",
                        { "cpu-thermal", "--", "-d" },
                        HELP_ON_ERROR },
        UsageErrorCase{ "OnlyTerminator", { "--" }, HELP_ON_ERROR },
        UsageErrorCase{ "UnknownLongOption",
                        { "--verbose", "cpu-thermal" },
                        std::string ("Unknown option --verbose\n") + TRY_HELP },
        UsageErrorCase{ "UnknownShortOption",
                        { "cpu-thermal", "-x" },
                        std::string ("Unknown option -x\n") + TRY_HELP },
        UsageErrorCase{ "ValueOnShortSwitch",
                        { "-d=yes", "cpu-thermal" },
                        std::string ("Unknown option -d=yes\n") + TRY_HELP },
        UsageErrorCase{ "ValueOnLongSwitch",
                        { "--debug-all=yes", "cpu-thermal" },
                        std::string ("Option --debug-all takes no value\n")
                            + TRY_HELP },
        UsageErrorCase{ "NoOnLongSwitch",
                        { "cpu-thermal", "--debug-all=no" },
                        std::string ("Option --debug-all takes no value\n")
                            + TRY_HELP },
        UsageErrorCase{ "EmptyValueOnLongSwitch",
                        { "--debug-all=", "cpu-thermal" },
                        std::string ("Option --debug-all takes no value\n")
                            + TRY_HELP }),
    case_name<UsageErrorCase>);

TEST_P (UsageErrorTest, ReportsOnStderrAndLooksNothingUp)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (GetParam ().args);
  EXPECT_EQ (run.out, "");
  EXPECT_EQ (run.err, GetParam ().err);
  EXPECT_EQ (run.status, 1);
  EXPECT_EQ (calls (), Lines{});
}

using HelpTest = TableTest<Lines>;

INSTANTIATE_TEST_SUITE_P (CommandLine, HelpTest,
                          ::testing::Values (Lines{ "-h" }, Lines{ "--help" },
                                             Lines{ "-?" },
                                             Lines{ "cpu-thermal", "--help" }));

TEST_P (HelpTest, PrintsHelpOnStdoutAndLooksNothingUp)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (GetParam ());
  EXPECT_EQ (run.out, HELP);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), Lines{});
}

// Lookups that reach the controller: the result line is printed, status 0.
struct LookupCase
{
  const char *name;
  Lines controller_args;
  Lines args;
  std::string out;
  int last_probed_id;
};

using LookupTest = TableTest<LookupCase>;

const std::string NO_MATCH_AMONG_FIVE
    = "Trying sensor_id 5\n"
      "Failed to get temperature name for id 5 "
      "(GDBus.Error:com.vorn.TemperatureController.Error.NoSuchSensor: "
      "No sensor has id 5)\n"
      "-1\n";

INSTANTIATE_TEST_SUITE_P (
    Lookup, LookupTest,
    ::testing::Values (
        LookupCase{ "MatchAtIdZeroTraced",
                    FIVE_SENSORS,
                    { "-d", "cpu-thermal" },
                    "Converting cpu-thermal to id\n"
                    "Trying sensor_id 0\n"
                    "sensor_id 0 = cpu-thermal\n"
                    "Found matching sensor_id 0\n"
                    "0\n",
                    0 },
        LookupCase{ "MatchAtIdOneTraced",
                    FIVE_SENSORS,
                    { "--debug-all", "gpu-thermal" },
                    GPU_TRACE,
                    1 },
        LookupCase{ "SwitchAfterName",
                    FIVE_SENSORS,
                    { "gpu-thermal", "-d" },
                    GPU_TRACE,
                    1 },
        LookupCase{ "MatchQuiet", FIVE_SENSORS, { "battery" }, "2\n", 2 },
        LookupCase{ "MatchAtLastKnownId", FIVE_SENSORS, { "modem" }, "4\n", 4 },
        LookupCase{ "NoMatchTraced",
                    FIVE_SENSORS,
                    { "-d", "fan" },
                    "Converting fan to id\n"
                    "Trying sensor_id 0\nsensor_id 0 = cpu-thermal\n"
                    "Trying sensor_id 1\nsensor_id 1 = gpu-thermal\n"
                    "Trying sensor_id 2\nsensor_id 2 = battery\n"
                    "Trying sensor_id 3\nsensor_id 3 = ambient\n"
                    "Trying sensor_id 4\nsensor_id 4 = modem\n"
                        + NO_MATCH_AMONG_FIVE,
                    5 },
        LookupCase{ "CaseDiffers", FIVE_SENSORS, { "Battery" }, "-1\n", 5 },
        LookupCase{ "TrailingBlank", FIVE_SENSORS, { "battery " }, "-1\n", 5 },
        LookupCase{ "LeadingBlank", FIVE_SENSORS, { " battery" }, "-1\n", 5 },
        LookupCase{ "PrefixOfName", FIVE_SENSORS, { "batt" }, "-1\n", 5 },
        LookupCase{ "NameExtended", FIVE_SENSORS, { "battery2" }, "-1\n", 5 },
        LookupCase{ "LowestOfDuplicates",
                    { "--sensor=cpu", "--sensor=dup", "--sensor=dup" },
                    { "dup" },
                    "1\n",
                    1 },
        LookupCase{ "EmptyName",
                    { "--sensor=cpu", "--sensor=", "--sensor=gpu" },
                    { "" },
                    "1\n",
                    1 },
        LookupCase{ "Utf8NameTraced",
                    { "--sensor=Außen", "--sensor=Température" },
                    { "-d", "Température" },
                    "Converting Température to id\n"
                    "Trying sensor_id 0\n"
                    "sensor_id 0 = Außen\n"
                    "Trying sensor_id 1\n"
                    "sensor_id 1 = Température\n"
                    "Found matching sensor_id 1\n"
                    "1\n",
                    1 },
        LookupCase{ "DashNameAfterTerminator",
                    { "--sensor=cpu", "--sensor=-d" },
                    { "--", "-d" },
                    "1\n",
                    1 },
        LookupCase{ "SwitchValueLookalikeAfterTerminator",
                    { "--sensor=--debug-all=no" },
                    { "-d", "--", "--debug-all=no" },
                    "Converting --debug-all=no to id\n"
                    "Trying sensor_id 0\n"
                    "sensor_id 0 = --debug-all=no\n"
                    "Found matching sensor_id 0\n"
                    "0\n",
                    0 },
        LookupCase{ "TerminatorAsName",
                    { "--sensor=cpu", "--sensor=--" },
                    { "--", "--" },
                    "1\n",
                    1 },
        LookupCase{ "MatchAtLastProbedId",
                    { "--count=150" },
                    { "sensor-99" },
                    "99\n",
                    99 },
        LookupCase{ "NameBeyondProbedIds",
                    { "--count=150" },
                    { "sensor-100" },
                    "-1\n",
                    99 }),
    case_name<LookupCase>);

TEST_P (LookupTest, PrintsResultAndProbesInOrder)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (GetParam ().controller_args));
  ToolResult run = run_sensorfind (GetParam ().args);
  EXPECT_EQ (run.out, GetParam ().out);
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (GetParam ().last_probed_id));
}

TEST_F (SensorfindTest, TracesAllHundredProbesAndNoMore)
{
  ASSERT_NO_FATAL_FAILURE (start_controller ({ "--count=150" }));
  std::string trace = "Converting absent to id\n";
  for (int id = 0; id < 100; id++)
    trace += "Trying sensor_id " + std::to_string (id) + "\nsensor_id "
             + std::to_string (id) + " = sensor-" + std::to_string (id) + "\n";
  ToolResult run = run_sensorfind ({ "-d", "absent" });
  EXPECT_EQ (run.out, trace + "-1\n");
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (99));
}

// A reply whose body is not one string ends the search, even though the
// wanted name is reported by a later id.
using OddReplyTest = TableTest<const char *>;

INSTANTIATE_TEST_SUITE_P (Lookup, OddReplyTest,
                          ::testing::Values ("(42,)", "('gpu', 'gpu')", "()",
                                             "(<'gpu'>,)",
                                             "(objectpath '/gpu',)",
                                             "(['gpu'],)"));

TEST_P (OddReplyTest, EndsSearchWithoutMatch)
{
  ASSERT_NO_FATAL_FAILURE (
      start_controller ({ "--sensor=cpu", "--sensor=gpu", "--sensor=gpu",
                          std::string ("--odd-reply=1=") + GetParam () }));
  ToolResult run = run_sensorfind ({ "-d", "gpu" });
  EXPECT_EQ (run.out, "Converting gpu to id\n"
                      "Trying sensor_id 0\n"
                      "sensor_id 0 = cpu\n"
                      "Trying sensor_id 1\n"
                      "-1\n");
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (1));
}

TEST_F (SensorfindTest, ServiceLeavingMidSearchEndsIt)
{
  ASSERT_NO_FATAL_FAILURE (
      start_controller ({ "--sensor=cpu", "--sensor=gpu", "--sensor=battery",
                          "--sensor=modem", "--vanish-at=2" }));
  ToolResult run = run_sensorfind ({ "-d", "modem" });
  EXPECT_EQ (run.out,
             "Converting modem to id\n"
             "Trying sensor_id 0\nsensor_id 0 = cpu\n"
             "Trying sensor_id 1\nsensor_id 1 = gpu\n"
             "Trying sensor_id 2\n"
             "Failed to get temperature name for id 2 "
             "(GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message "
             "recipient disconnected from message bus without replying)\n"
             "-1\n");
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), calls_probing_up_to (2));
}

TEST_F (SensorfindTest, ServiceAbsentFromBus)
{
  ASSERT_NO_FATAL_FAILURE (start_controller ({ "--unowned", "--sensor=cpu" }));
  ToolResult run = run_sensorfind ({ "-d", "cpu" });
  EXPECT_EQ (run.out,
             "Converting cpu to id\n"
             "Trying sensor_id 0\n"
             "Failed to get temperature name for id 0 "
             "(GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The "
             "name com.vorn.TemperatureController was not provided by any "
             ".service files)\n"
             "-1\n");
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), Lines{});
}

TEST_F (SensorfindTest, BusUnreachable)
{
  for (const char *flag : { "-d", "--debug-all" })
    {
      ToolResult run = run_tool ({ flag, "cpu" }, bus_.unused_address ());
      EXPECT_EQ (run.out, "Converting cpu to id\n"
                          "Could not open dbus connection: Could not "
                          "connect: No such file or directory\n"
                          "-1\n");
      EXPECT_EQ (run.err, "");
      EXPECT_EQ (run.status, 0);
    }
  ToolResult quiet = run_tool ({ "cpu" }, bus_.unused_address ());
  EXPECT_EQ (quiet.out, "-1\n");
  EXPECT_EQ (quiet.err, "");
  EXPECT_EQ (quiet.status, 0);
}

// A result that could not be written is a failure, not a quiet success.
struct LostOutputCase
{
  const char *name;
  Output output;
  Lines args;
  std::string err;
};

using LostOutputTest = TableTest<LostOutputCase>;

const char WRITE_FAILED[] = "Failed to write to standard output: ";

INSTANTIATE_TEST_SUITE_P (
    Output, LostOutputTest,
    ::testing::Values (
        LostOutputCase{ "FullDisk",
                        Output::FULL_DISK,
                        { "gpu-thermal" },
                        std::string (WRITE_FAILED)
                            + "No space left on device\n" },
        LostOutputCase{ "FullDiskTraced",
                        Output::FULL_DISK,
                        { "-d", "gpu-thermal" },
                        std::string (WRITE_FAILED)
                            + "No space left on device\n" },
        LostOutputCase{ "ClosedStdout",
                        Output::CLOSED,
                        { "gpu-thermal" },
                        std::string (WRITE_FAILED) + "Bad file descriptor\n" },
        LostOutputCase{ "ClosedStdoutTraced",
                        Output::CLOSED,
                        { "-d", "gpu-thermal" },
                        std::string (WRITE_FAILED) + "Bad file descriptor\n" }),
    case_name<LostOutputCase>);

TEST_P (LostOutputTest, ReportsTheWriteErrorAndFails)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  ToolResult run = run_sensorfind (GetParam ().args, GetParam ().output);
  EXPECT_EQ (run.err, GetParam ().err);
  EXPECT_EQ (run.status, 1);
  EXPECT_EQ (calls (), calls_probing_up_to (1));
}

} // namespace

int
main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  for (int i = 1; i < argc; i++)
    if (g_strcmp0 (argv[i], "--") == 0)
      {
        tool_command.assign (argv + i + 1, argv + argc);
        break;
      }
  if (tool_command.empty () && !GTEST_FLAG_GET (list_tests))
    {
      g_printerr ("Usage: %s [GTEST-OPTION…] -- [LAUNCHER…] SENSORFIND\n",
                  argv[0]);
      return 2;
    }
  return RUN_ALL_TESTS ();
}
