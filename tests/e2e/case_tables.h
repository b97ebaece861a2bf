#pragma once
// The fixture of the suites whose command tables run through one group runner.
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e {

class CaseTables : public Cli {
 protected:
  // Each case of a command table in every format it gives an output for, run by `run` (the
  // group's runner): status 0, the outputs, standard error and the requests in order.
  template <class RunFn>
  static void RunCases(const std::vector<CommandCase>& cases, RunFn&& run) {
    for (const CommandCase& c : cases) {
      for (const auto& r : c.routes) Route(r.method, r.path, r.answers);
      for (const FormatRun& f : FormatRuns(c)) {
        SCOPED_TRACE(c.name + ": " + What(f.args));
        Outcome o = run(f.args);
        EXPECT_EQ(o.run.status, 0) << o.run.err;
        EXPECT_EQ(o.run.out, *f.out);
        EXPECT_EQ(o.run.err, c.err);
        ASSERT_EQ(o.api.size(), c.wire.size()) << o.run.err;
        for (size_t i = 0; i < c.wire.size(); ++i) ExpectWire(o.api[i], c.wire[i]);
      }
    }
  }
};

}  // namespace tessel::e2e
