#include "case_rules.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

// The reason a skipped case gave.
std::string
skip_reason (const ::testing::TestResult &result)
{
  for (int i = 0; i < result.total_part_count (); i++)
    if (result.GetTestPartResult (i).skipped ())
      return result.GetTestPartResult (i).message ();
  return "(no reason given)";
}

// Makes a skipped case fail as it ends, before GoogleTest's printer, which
// the end is told last, reports it: a case that failed is never counted
// as skipped, by GoogleTest or by CTest, which takes a case whose output
// says "[  SKIPPED ]" for skipped whatever its status.
class SkipsFail : public ::testing::EmptyTestEventListener
{
  void
  OnTestEnd (const ::testing::TestInfo &info) override
  {
    if (info.result ()->Skipped ())
      ADD_FAILURE () << "skipped (" << skip_reason (*info.result ())
                     << "), and SENSORFIND_TEST_NO_SKIPS=1 asks that no "
                        "case be";
  }
};

bool
disabled_name (const char *name)
{
  return g_str_has_prefix (name, "DISABLED_");
}

} // namespace

int
run_cases_by_the_rules (const char *driver)
{
  // Said, so that a run that was to refuse skips can tell that the driver
  // heard it.
  if (g_strcmp0 (g_getenv ("SENSORFIND_TEST_NO_SKIPS"), "1") == 0)
    {
      ::testing::UnitTest::GetInstance ()->listeners ().Append (new SkipsFail);
      g_print ("%s: a skipped case fails the run\n", driver);
    }
  const int status = RUN_ALL_TESTS ();
  // A listing runs nothing. (GTEST_FLAG: GoogleTest 1.10.)
  if (::testing::GTEST_FLAG (list_tests))
    return status;

  const auto *run = ::testing::UnitTest::GetInstance ();
  std::map<std::string, int> skip_reasons;
  std::string disabled;
  for (int i = 0; i < run->total_test_suite_count (); i++)
    {
      const auto *suite = run->GetTestSuite (i);
      for (int j = 0; j < suite->total_test_count (); j++)
        {
          const auto *info = suite->GetTestInfo (j);
          if (disabled_name (suite->name ()) || disabled_name (info->name ()))
            disabled += std::string (disabled.empty () ? "" : ", ")
                        + suite->name () + "." + info->name ();
          if (info->result ()->Skipped ())
            skip_reasons[skip_reason (*info->result ())]++;
        }
    }
  for (const auto &[reason, count] : skip_reasons)
    g_print ("%s: skipped %d: %s\n", driver, count, reason.c_str ());

  // Counted among the cases selected, named among them all.
  if (run->reportable_disabled_test_count () == 0)
    return status;
  g_print ("%s: FAILED: %d disabled cases, which would pass without "
           "running: %s\n",
           driver, run->reportable_disabled_test_count (), disabled.c_str ());
  return 1;
}
