// The bus between the tool and the service: a device's system bus policy,
// and a service that the bus starts on the first call, or fails to.

#include "sensorfind_test.h"

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace
{

// The bus's texts for a denied call or a failed start carry process ids and
// differ between dbus versions: keep each error's name, not its message.
std::string
without_bus_messages (const std::string &out)
{
  // GLib's regex, not <regex>: that one doubles this file's build time.
  g_autoptr (GRegex) bus_error
      = g_regex_new ("(GDBus\\.Error:org\\.freedesktop\\."
                     "DBus\\.Error\\.[A-Za-z.]+: )[^\n]*\\)\n",
                     GRegexCompileFlags (), GRegexMatchFlags (), nullptr);
  g_autofree char *kept
      = g_regex_replace (bus_error, out.c_str (), -1, 0, "\\1...)\n",
                         GRegexMatchFlags (), nullptr);
  return kept;
}

// On a bus with a device's system bus policy, where method calls are denied
// unless the service's own policy allows them. There only root may own the
// service's name, as on a device.
enum class Caller
{
  ROOT,
  NOBODY,
};

struct PolicyCase : NamedRow
{
  const char *bus_config;
  Caller caller;
  std::string out;
  Lines calls;
};

// What reaches the service when the bus denies the proxy's start-up call.
Lines
without_startup_call (Lines calls)
{
  calls.erase (calls.begin ());
  return calls;
}

class PolicyTest : public SensorfindTest,
                   public ::testing::WithParamInterface<PolicyCase>
{
protected:
  PolicyTest () : SensorfindTest (GetParam ().bus_config) {}

  void
  SetUp () override
  {
    if (geteuid () != 0)
      GTEST_SKIP () << "only root may own the service's name here";
    SensorfindTest::SetUp ();
  }
};

INSTANTIATE_TEST_SUITE_P (
    Bus, PolicyTest,
    ::testing::Values (
        PolicyCase{ "CallsAllowed", CALLABLE_BUS_CONFIG, Caller::ROOT,
                    GPU_TRACE, calls_probing_up_to (1) },
        PolicyCase{ "CallsAllowedUnprivilegedCaller", CALLABLE_BUS_CONFIG,
                    Caller::NOBODY, GPU_TRACE, calls_probing_up_to (1) },
        PolicyCase{ "CallsDenied",
                    UNCALLABLE_BUS_CONFIG,
                    Caller::ROOT,
                    CALLS_DENIED_TRACE,
                    {} },
        // The same lookup; the bus logs the denied call at each run.
        PolicyCase{ "PropertyLoadDenied", WITHOUT_GETALL_BUS_CONFIG,
                    Caller::NOBODY, GPU_TRACE,
                    without_startup_call (calls_probing_up_to (1)) }),
    ::testing::PrintToStringParamName ());

TEST_P (PolicyTest, LooksUpAsThePolicyAllows)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  RunSetup setup;
  if (GetParam ().caller == Caller::NOBODY)
    {
      const std::string unrunnable = file_unrunnable_by_others ();
      if (!unrunnable.empty ())
        GTEST_SKIP () << unrunnable << " cannot be run by another user";
      setup.user = nobody ();
      ASSERT_TRUE (setup.user) << "no user nobody";
    }
  ToolResult run = run_sensorfind ({ "-d", "gpu-thermal" }, setup);
  run.out = without_bus_messages (run.out);
  expect_run (run, looked_up (GetParam ().out, GetParam ().calls));
}

// The service is not running but can be started by the bus.
class ActivationTest : public SensorfindTest
{
protected:
  ActivationTest () : SensorfindTest (ACTIVATION_BUS_CONFIG) {}
};

TEST_F (ActivationTest, FirstLookupStartsTheService)
{
  // No controller of the test's own: the bus starts one, whose calls
  // reach the bus's output.
  expect_run (run_sensorfind ({ "-d", "gpu-thermal" }),
              looked_up (GPU_TRACE, {}));
  // Its "ready" comes once it owns its name, before or after the first call
  // that the bus queued for it.
  Lines calls = bus_.activated_output ();
  calls.erase (std::remove (calls.begin (), calls.end (), "ready"),
               calls.end ());
  EXPECT_EQ (calls, calls_probing_up_to (1));
}

class FailingActivationTest : public SensorfindTest
{
protected:
  FailingActivationTest () : SensorfindTest (FAILING_ACTIVATION_BUS_CONFIG) {}
};

TEST_F (FailingActivationTest, FailedStartEndsTheLookupPromptly)
{
  ToolResult run = run_sensorfind ({ "-d", "gpu-thermal" });
  expect_run (run, looked_up (FAILED_START_TRACE, {}));
  // A failed start that went unseen would hold the lookup for the library's
  // 25 s call timeout. The bound leaves room for a tool under valgrind on a
  // machine busy with other builds, which was seen to take 11 s.
  EXPECT_LT (run.took, std::chrono::seconds (20));
}

// A match rule's terms, such as "type='signal'", in order: GLib's releases
// may write them in another.
std::set<std::string>
rule_terms (const std::string &rule)
{
  g_auto (GStrv) terms = g_strsplit (rule.c_str (), ",", -1);
  return { terms, terms + g_strv_length (terms) };
}

// The proxy keeps GDBus's default flags, as callers have always had them:
// the bus sees the tool subscribe to the service's signals and to the
// changes of its properties, which the service's peers may count on.
TEST_F (SensorfindTest, ProxySubscribesToTheServicesSignals)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (FIVE_SENSORS));
  MatchRuleMonitor monitor (bus_.address ());
  expect_run (run_sensorfind ({ "gpu-thermal" }),
              looked_up ("1\n", calls_probing_up_to (1)));
  const Lines rules = monitor.rules_added ();
  std::vector<std::set<std::string>> added;
  std::string seen;
  for (const auto &rule : rules)
    {
      added.push_back (rule_terms (rule));
      seen += "\n  " + rule;
    }
  const std::string service = "sender='com.vorn.TemperatureController'";
  const std::string path = "path='" + CONTROLLER_PATH + "'";
  for (const auto &expected :
       { std::set<std::string>{ "type='signal'", service, path,
                                "interface='com.vorn.TemperatureController'" },
         std::set<std::string>{ "type='signal'", service, path,
                                "interface='org.freedesktop.DBus.Properties'",
                                "member='PropertiesChanged'",
                                "arg0='com.vorn.TemperatureController'" } })
    {
      std::string wanted;
      for (const auto &term : expected)
        wanted += (wanted.empty () ? "" : ",") + term;
      EXPECT_NE (std::find (added.begin (), added.end (), expected),
                 added.end ())
          << "no match rule of the terms " << wanted << "; added:" << seen;
    }
}

// One lookup speaks to one instance of the service: the one that owned its
// name when the proxy was made. The proxy sends every call to that owner's
// unique name and would learn of a new owner only from a signal that the
// tool, which runs no main loop, never dispatches; so one lookup never
// mixes the ids of two instances. The other instance here waits in the
// queue for the name, and knows the name looked up, at id 1.
class OneInstanceTest : public SensorfindTest
{
protected:
  void
  start_queued_instance ()
  {
    queued_ = std::make_unique<Helper> (
        controller_command (
            { "--queue", "--sensor=cpu-thermal", "--sensor=battery" }),
        bus_.address ());
    ASSERT_EQ (queued_->read_line (Clock::now () + START_TIMEOUT), "ready");
  }

  std::unique_ptr<Helper> queued_;
};

// Restarted between two calls: while it holds the call for id 0, the owner
// gives up the name, which the queued instance takes, then answers and
// leaves the bus. The call for id 1 still goes to the instance that left,
// and fails: the lookup ends with -1, though the service is up.
TEST_F (OneInstanceTest, RestartBetweenTwoCallsEndsTheLookup)
{
  ASSERT_NO_FATAL_FAILURE (
      start_controller ({ "--sensor=cpu-thermal", "--sensor=gpu-thermal",
                          "--hold-at=0", "--leave-after=0" }));
  ASSERT_NO_FATAL_FAILURE (start_queued_instance ());
  RunningCommand tool (tool_command_with ({ "battery" }), bus_.address ());
  ASSERT_EQ (wait_for_calls (2, &tool), calls_probing_up_to (0));
  controller_->send_signal (SIGUSR2);
  ASSERT_EQ (queued_->read_line (Clock::now () + RUN_TIMEOUT), "acquired");
  controller_->send_signal (SIGUSR1);
  expect_run (tool.finish (), looked_up ("-1\n", {}));
  EXPECT_EQ (queued_->lines_so_far (), Lines{});
}

// The owner releases the name while it holds the call for id 1, and stays
// on the bus: the queued instance takes the name, yet the lookup goes on
// with the owner it began with, to the end of that one's sensors.
TEST_F (OneInstanceTest, OwnerThatReleasedTheNameKeepsAnswering)
{
  ASSERT_NO_FATAL_FAILURE (start_controller (
      { "--sensor=cpu-thermal", "--sensor=gpu-thermal", "--hold-at=1" }));
  ASSERT_NO_FATAL_FAILURE (start_queued_instance ());
  RunningCommand tool (tool_command_with ({ "-d", "battery" }),
                       bus_.address ());
  ASSERT_EQ (wait_for_calls (3, &tool), calls_probing_up_to (1));
  controller_->send_signal (SIGUSR2);
  ASSERT_EQ (queued_->read_line (Clock::now () + RUN_TIMEOUT), "acquired");
  controller_->send_signal (SIGUSR1);
  ToolResult run = tool.finish ();
  EXPECT_EQ (run.out, "Converting battery to id\n"
                      "Trying sensor_id 0\nsensor_id 0 = cpu-thermal\n"
                      "Trying sensor_id 1\nsensor_id 1 = gpu-thermal\n"
                      "Trying sensor_id 2\n"
                          + no_such_sensor_line (2) + "-1\n");
  EXPECT_EQ (run.err, "");
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (calls (), Lines{ probe_call (2) });
  EXPECT_EQ (queued_->lines_so_far (), Lines{});
}

} // namespace
