// The one test of every RunCase table, whichever file instantiates it.

#include "sensorfind_test.h"

namespace
{

TEST_P (RunTest, ShowsExactlyWhatIsExpected) { run_case (); }

} // namespace
