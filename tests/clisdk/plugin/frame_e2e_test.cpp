// The real program as the host CLI starts it: the metadata answer byte for byte (also over a
// broken host configuration), a broken host configuration on an ordinary run, and a run under
// the host's plug-in namespace.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeplatform/test_env.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/root.h"
#include "plugin/frame.h"
#include "plugin/plugin.h"
#include "plugin/run_program.h"
#include "clisdk/plugin/helpers.h"

namespace tessel::testing {
namespace {

using plugin_test::Slurp;
using plugin_test::WriteFile;

const std::string kTessel = TESSEL_BIN;

// The metadata of the program's own tree, built in this process with the environment the
// runs below get (no group switches, not in execution mode).
std::string ExpectedMetadata() {
  fake::TempHome home;
  home.Set("ORIEL_CLI_EXECUTION_MODE", std::nullopt);
  for (const plugin::commands::GroupSpec& g : plugin::commands::ServiceGroups())
    if (!g.switch_var.empty()) home.Set(std::string(g.switch_var), std::nullopt);
  plugin::commands::Init();
  plugin::Plugin program;
  plugin::frame::PluginMetadata m = program.GetMetadata();
  m.SDKVersion = plugin::frame::Version;
  return plugin::frame::MetadataJson(m);
}

TEST(FrameEndToEnd, SendMetadataWritesTheRecordByteForByte) {
  const std::string want = ExpectedMetadata();
  ASSERT_TRUE(want.starts_with(R"({"Name":"tessel","Aliases":null,"Version":{)")) << want.substr(0, 200);
  ASSERT_TRUE(want.ends_with(R"("SDKVersion":{"Major":1,"Minor":0,"Build":0},"DelegateBashCompletion":false,)"
                             R"("PrivateEndpointSupported":false,"IsAccessFromVPC":false,"IsCobraPlugin":true})"));

  RunResult r = RunProgram(kTessel, {"SendMetadata"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, want);

  // A broken host configuration does not matter to the metadata answer and is left alone.
  TempDir home;
  WriteFile(home.path() + "/.cindral/config.json", "{broken");
  r = RunProgram(kTessel, {"SendMetadata"}, {}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(Slurp(home.path() + "/.cindral/config.json"), "{broken");
}

TEST(FrameEndToEnd, BrokenHostConfigurationStopsAnOrdinaryRun) {
  TempDir home;
  WriteFile(home.path() + "/.cindral/config.json", "{broken");
  RunResult r = RunProgram(kTessel, {"version"}, {}, home.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("configuration error: ")) << r.err;
  EXPECT_EQ(r.err.find("FAILED"), std::string::npos) << r.err;
}

TEST(FrameEndToEnd, RunUnderThePluginNamespace) {
  TempDir home;
  RunResult direct = RunProgram(kTessel, {"version"}, {}, home.path());
  ASSERT_EQ(direct.status, 0) << direct.err;
  ASSERT_FALSE(direct.out.empty());
  RunResult hosted = RunProgram(kTessel, {}, {{"DOVARODOZEZI_PLUGIN_NAMESPACE", "tessel version"}}, home.path());
  EXPECT_EQ(hosted.status, 0) << hosted.err;
  EXPECT_EQ(hosted.out, direct.out);
  EXPECT_EQ(hosted.err, direct.err);
  // The host's own files exist after a run: the configuration directory and an empty record.
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/.cindral/config.json"));
}

}  // namespace
}  // namespace tessel::testing
