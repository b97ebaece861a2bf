#pragma once
// What the `skerry` suites share: the activated instance, the command line with its instance
// flag, the answers of a resource, and the table run over command cases.
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e::gauge {

inline const std::string kJson = "application/json";
inline const std::string kJsonPatch = "application/json-patch+json";
// A private installation's activated instance: the URL the requests go to holds it.
inline const std::string kInstance = "00000000-0000-0000-0000-000000000000";
inline const std::string kBase = "/gaugewell/" + kInstance + "/v2";
inline const std::string kResponseError =
    "Error processing the response received, most likely an error response";
inline const Env kEnabled = {{"TESSEL_ENABLE_GAUGEWELL", "1"}};

inline std::vector<std::string> Sk(std::vector<std::string> args) {
  args.insert(args.begin(), "skerry");
  args.push_back("--service-instance-id");
  args.push_back(kInstance);
  return args;
}
inline std::string Warning(const std::string& flag, const std::string& path) {
  return "There is at least one unsupported field in JSON flag '" + flag + "': '" + path + "'\n";
}
inline std::string Resource(const std::string& id, const std::string& entity = R"({"name":"N"})") {
  return R"({"metadata":{"id":")" + id + R"(","url":"/x/)" + id + R"(","created_at":"2026-12-01T10:00:00.000Z"},"entity":)" +
         entity + "}";
}

// The help lists these commands, in this order.
inline void ExpectListedInOrder(const std::string& help, const std::vector<std::string>& words) {
  size_t at = 0;
  for (const std::string& word : words) {
    const size_t found = help.find("  " + word + " ", at);
    EXPECT_NE(found, std::string::npos) << word << "\n" << help;
    if (found != std::string::npos) at = found;
  }
}

class SkerryCommands : public Cli {
 protected:
  static void RunTable(const std::vector<CommandCase>& cases) {
    for (const CommandCase& c : cases) {
      for (const auto& r : c.routes) Route(r.method, r.path, r.answers);
      for (const FormatRun& f : FormatRuns(c)) {
        SCOPED_TRACE(c.name + ": " + What(f.args));
        Outcome o = Run(f.args, kEnabled);
        EXPECT_EQ(o.run.out, *f.out);
        EXPECT_EQ(o.run.err, c.err);
        EXPECT_EQ(o.run.status, c.err.starts_with("FAILED") || c.err.find("\nFAILED") != std::string::npos ? 1 : 0)
            << o.run.err;
        ASSERT_EQ(o.api.size(), c.wire.size()) << o.run.err;
        for (size_t i = 0; i < c.wire.size(); ++i) ExpectWire(o.api[i], c.wire[i]);
      }
    }
  }
};

}  // namespace tessel::e2e::gauge
