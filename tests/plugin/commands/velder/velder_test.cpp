// The `velder` package in process: the groups built apart (velder-asset,
// tidewell-standardization-rules, attachment) run against the local test platform, the
// annotations of the tree, and the frame's activation (once, whichever hook comes first) and
// the job tool's client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/colors.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/hooks.h"
#include "plugin/commands/runtime.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/separate_group.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::velderv3 {
namespace {

using fake::Answer;

// Runs the velder commands in process and compares the requests they send with a table, then
// checks the command tree and the activation hooks. The base fixture points the package at the
// local platform through properties, and its Exec joins one separately built group to the root and
// runs it. The derived fixture clears those properties and supplies a configuration with two
// profiles, so that the hooks themselves have to set the service up. Package state and the runtime
// configuration are shared across the process and are reset after each test.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Captures output in string streams and keeps package state from passing between tests by
// resetting it both before and after each one.
class VelderPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    lib::props::Set("VELDER_URL", platform_.http_url());
    lib::props::Set("VELDER_AUTH_TYPE", "noauth");
    ResetPackageState();
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    u_->InstallDefaultPrinters();
  }
  void TearDown() override {
    ResetPackageState();
    // Removes the properties altogether, so a later test doesn't find the address of a platform
    // that has stopped.
    lib::props::Clear();
  }
  // Runs `args` under the `velder` root, in a tree that also holds the group built apart.
  int Exec(std::string_view group, std::vector<std::string> args) {
    // Routes stay in place, but recorded requests and captured text are dropped, which lets the
    // table test expect exactly one request per case.
    platform_.Clear();
    out_.str("");
    err_.str("");
    return test_support::ExecSeparateGroup(GetVelderV3Command(*u_), SeparateGroup(group), Declarations(),
                                           Runtime(), *u_, group, std::move(args));
  }
  // Writes the text in binary form under the temporary home and returns the full path. The
  // string's own length is used, so zero bytes inside it are kept.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = home_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The streams come before the utils object that is built over them and are therefore destroyed
  // after it.
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<utils::ExtendedUtils> u_;
  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(VelderPackage, GroupsBuiltApartRun) {
  // The explicit length keeps the zero byte: 4 bytes of signature, 3 of "zip", 1 zero and 4 of
  // "body" make 12. Without it the string would end after 7 bytes, and an upload that stops at a
  // zero byte would go unnoticed.
  const std::string zip = File("in.zip", std::string("PK\x03\x04zip\0body", 12));
  const std::string out = home_.path() + "/out.bin";
  const std::string octets = "application/octet-stream";
  for (const char* path : {"/v3/assets", "/v3/assets/a-1", "/v3/assets/a-1/clone", "/v3/assets/a-1/attachments",
                           "/v3/assets/a-1/attachments/t-1", "/v3/tidewell/rules", "/v3/tidewell/rules/r",
                           "/v3/tidewell/rules/r/copy", "/v3/tidewell/rules/r/test"}) {
    // An empty object is enough for commands whose answer isn't checked; the routes below give
    // particular content where a case reads it.
    platform_.AddRoute("*", path, {Answer::Json(200, "{}")});
  }
  platform_.AddRoute("GET", "/v3/assets/a-1/export", {Answer::Text(200, "asset zip")});
  platform_.AddRoute("GET", "/v3/tidewell/rules/r/zip", {Answer::Text(200, "rule zip")});
  platform_.AddRoute("PUT", "/v3/tidewell/rules/r/zip", {Answer::Json(200, R"({"imported":true})")});
  // This path also has a wildcard route above. The GET needs its own text for the case that writes
  // an answer to a file, while the PUT of the replace case is left to the wildcard.
  platform_.AddRoute("GET", "/v3/assets/a-1/attachments/t-1", {Answer::Text(200, "attachment bytes")});
  struct Case {
    std::string name, group;
    std::vector<std::string> args;
    std::string method, target, body, content_type;
    // Left empty for commands that write no file, which skips the file check at the end of the
    // loop.
    std::string file;  // the file answer written to `out`
  } cases[] = {
      {"asset delete", "velder-asset", {"delete", "--asset-ids", "a,b", "--project-id", "p-1", "--asset-type", "t"},
       "DELETE", "/v3/assets?asset_ids=a%2Cb&asset_type=t&project_id=p-1", "", ""},
      {"asset delete: a JSON array", "velder-asset", {"delete", "--asset-ids", R"(["a","b"])"},
       "DELETE", "/v3/assets?asset_ids=a%2Cb", "", ""},
      {"asset list: the tags joined", "velder-asset", {"list", "--project-id", "p-1", "--tags", "x,y", "--limit", "10"},
       "GET", "/v3/assets?limit=10&project_id=p-1&tags=x%2Cy", "", ""},
      {"asset create: the tags a JSON list", "velder-asset",
       {"create", "--asset-type", "t", "--entity", R"({"k":1})", "--name", "N", "--tags", "a,b", "--space-id", "s-1"},
       "POST", "/v3/assets?space_id=s-1", R"({"asset_type":"t","entity":{"k":1},"name":"N","tags":["a","b"]})" "\n",
       "application/json;charset=utf-8"},
      {"asset create-from-zip", "velder-asset", {"create-from-zip", "--body", zip, "--asset-type", "t"},
       "PUT", "/v3/assets?asset_type=t", ReadAll(zip), octets},
      {"asset get", "velder-asset", {"get", "--asset-id", "a-1", "--project-id", "p-1"},
       "GET", "/v3/assets/a-1?project_id=p-1", "", ""},
      {"asset update: the name alone", "velder-asset", {"update", "--asset-id", "a-1", "--name", "N"},
       "PUT", "/v3/assets/a-1", R"({"name":"N"})" "\n", "application/json;charset=utf-8"},
      {"asset clone", "velder-asset", {"clone", "--asset-id", "a-1"}, "POST", "/v3/assets/a-1/clone", "", ""},
      {"asset export-asset", "velder-asset", {"export-asset", "--asset-id", "a-1", "--output-file", out},
       "GET", "/v3/assets/a-1/export", "", "", "asset zip"},
      {"rules list: no query", "tidewell-standardization-rules", {"list"}, "GET", "/v3/tidewell/rules", "", ""},
      {"rules delete", "tidewell-standardization-rules", {"delete", "--location", "l", "--rule-name", "r", "--project-id", "p-1"},
       "DELETE", "/v3/tidewell/rules/r?location=l&project_id=p-1", "", ""},
      {"rules get: an empty location is sent", "tidewell-standardization-rules", {"get", "--location=", "--rule-name", "r"},
       "GET", "/v3/tidewell/rules/r?location=", "", ""},
      {"rules create", "tidewell-standardization-rules", {"create", "--location", "l", "--rule-name", "r", "--description", "d"},
       "POST", "/v3/tidewell/rules/r?description=d&location=l", "", ""},
      {"rules clone: neither target sent", "tidewell-standardization-rules",
       {"clone", "--rule-name", "r", "--from-location", "a"}, "POST", "/v3/tidewell/rules/r/copy?from_location=a", "", ""},
      {"rules test: an input led by an at sign as it is", "tidewell-standardization-rules",
       {"test", "--location", "l", "--rule-name", "r", "--input", "@x", "--engine-type", "JNI"},
       "POST", "/v3/tidewell/rules/r/test?engine_type=JNI&location=l", R"({"input":"@x"})" "\n",
       "application/json;charset=utf-8"},
      {"rules export: a false --force is sent", "tidewell-standardization-rules",
       {"export", "--location", "l", "--rule-name", "r", "--force=false", "--output-file", out},
       "GET", "/v3/tidewell/rules/r/zip?force=false&location=l", "", "", "rule zip"},
      {"rules import", "tidewell-standardization-rules", {"import", "--location", "l", "--rule-name", "r", "--body", zip},
       "PUT", "/v3/tidewell/rules/r/zip?location=l", ReadAll(zip), octets},
      {"attachment delete", "attachment", {"delete", "--asset-id", "a-1", "--attachment-ids", "x,y"},
       "DELETE", "/v3/assets/a-1/attachments?attachment_ids=x%2Cy", "", ""},
      {"attachment create: the type only in the query", "attachment",
       {"create", "--asset-id", "a-1", "--attachment-name", "n", "--attachment-type", "application/json", "--body", zip},
       "POST", "/v3/assets/a-1/attachments?attachment_name=n&attachment_type=application%2Fjson", ReadAll(zip), octets},
      {"attachment get", "attachment", {"get", "--asset-id", "a-1", "--attachment-id", "t-1", "--output-file", out},
       "GET", "/v3/assets/a-1/attachments/t-1", "", "", "attachment bytes"},
      {"attachment replace", "attachment",
       {"replace", "--asset-id", "a-1", "--attachment-id", "t-1", "--attachment-name", "n", "--attachment-type", "text/plain",
        "--body", zip},
       "PUT", "/v3/assets/a-1/attachments/t-1?attachment_name=n&attachment_type=text%2Fplain", ReadAll(zip), octets},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one output path, so the file is removed first; otherwise content from an
    // earlier case could hide a command that wrote nothing.
    std::filesystem::remove(out);
    ASSERT_EQ(Exec(c.group, c.args), 0) << err_.str();
    EXPECT_EQ(err_.str(), "");
    auto requests = platform_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    // The whole target is compared, which fixes the order and the encoding of the query:
    // --asset-ids a,b becomes asset_ids=a%2Cb, and parameters stand in alphabetical order whatever
    // the order of the flags.
    EXPECT_EQ(requests[0].target, c.target);
    // JSON bodies are expected with a trailing newline, uploaded files byte for byte as they are
    // on disk.
    EXPECT_EQ(requests[0].body, c.body);
    // A missing header counts as empty, so cases without a body also prove that no content type is
    // sent.
    EXPECT_EQ(requests[0].header("Content-Type").value_or(""), c.content_type);
    EXPECT_TRUE(requests[0].header("X-Original-User-Agent").value_or("").starts_with("code.quillfen.example/Quillfen/tessel/"));
    if (!c.file.empty()) { EXPECT_EQ(ReadAll(out), c.file); }
  }
  // flow belongs to the main tree, so looking it up among the separate groups must give null.
  EXPECT_EQ(SeparateGroup("flow"), nullptr);
}

// The command word on every leaf but the two library zip commands; the group word on the
// attachment and codegen leaves.
TEST_F(VelderPackage, Annotations) {
  auto root = GetVelderV3Command(*u_);
  std::vector<std::string> words;
  for (const auto& child : root->children()) words.push_back(child->name());
  // Fixes both the set and the order of the groups in the main tree, before the separate one is
  // added.
  EXPECT_EQ(words, (std::vector<std::string>{"flow", "subflow", "xml-schema-library", "migration", "table-definition",
                                             "codegen"}));
  // The attachment group is not among the root's own children, so it is built and added here for
  // its leaves to be checked along with the others.
  root->AddCommand(pattern::BuildGroup(Declarations(), *SeparateGroup("attachment"), *u_, Runtime(), nullptr));
  int leaves = 0;
  for (const auto& group : root->children()) {
    for (const auto& leaf : group->children()) {
      SCOPED_TRACE(group->name() + " " + leaf->name());
      ++leaves;
      // Recognised by the end of the name. These leaves must lack the command annotation entirely,
      // which nullopt expresses, rather than carry an empty one.
      const bool zip = leaf->name().ends_with("-velder-library-zip");
      EXPECT_EQ(leaf->Annotation("x-cli-command"), zip ? std::nullopt : std::optional<std::string_view>(leaf->name()));
      const bool grouped = group->name() == "attachment" || group->name() == "codegen";
      EXPECT_EQ(leaf->Annotation("x-cli-command-group"),
                grouped ? std::optional<std::string_view>(group->name()) : std::nullopt);
    }
  }
  // Guards against a loop that passes because a group came out empty, and has to be changed
  // whenever a command is added or removed.
  EXPECT_EQ(leaves, 44);
}

// Replaces the properties of the base fixture with a user and two profiles, so the service can
// only come from the configuration.
class VelderFrame : public VelderPackage {
 protected:
  void AddProfile(const std::string& name) {
    sdk::config::Profile profile;
    profile.Name = name;
    profile.Properties.Type = "private";
    // Each profile gets its own path on the same platform, so the address of the active service
    // tells which profile was used: "first" gives an address ending in /first.
    profile.Properties.URL = platform_.http_url() + "/" + name;
    profile.Properties.User = "u";
    profile.Properties.Version = "4.6.1.0";
    // Answers under the profile's own path with text that starts with the version set in the
    // profile.
    platform_.AddRoute("GET", "/" + name + "/diag", {Answer::Text(200, "4.6.1.0 local")});
    config_->Profiles.push_back(profile);
  }
  void SetUp() override {
    // The base must run first because AddProfile needs the address of a running platform. The
    // properties it sets are then cleared so that they can't take the place of the profile.
    VelderPackage::SetUp();
    lib::props::Clear();
    config_ = std::make_shared<sdk::config::Configuration>();
    sdk::config::User user;
    user.Name = "u";
    // The token's expiry lies far in the future, so it counts as valid whenever the test runs.
    user.User.Token.Value = fake::MintJwt(fake::JwtClaims{{"id", std::string("id-1")}, {"exp", int64_t{4102444800}}});
    config_->Users.push_back(user);
    AddProfile("first");
    AddProfile("second");
    config_->CurrentProfile = "first";
  }
  void TearDown() override {
    // The runtime configuration is global and would otherwise still hold this test's configuration
    // when the next test starts.
    runtimeConfig() = RuntimeConfiguration{};
    VelderPackage::TearDown();
  }
  std::shared_ptr<sdk::config::Configuration> config_;
};

// Asking for the client without running a hook must end the process through ProcessExit. The code
// starts at 0, so the test also fails if nothing is thrown.
TEST_F(VelderFrame, ClientBeforeActivation) {
  ::testing::internal::CaptureStderr();
  int code = 0;
  try {
    (void)GetApiClient();
  } catch (const utils::ProcessExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  // The message goes to the real standard error, not to the fixture's stream, hence the capture.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to setup Velder API client: service not initialized.\n");
}

// The velder hook activates the service; the job tool's hook afterwards keeps it, although the
// current profile changed, and its client carries no header of the commands.
TEST_F(VelderFrame, HooksActivateOnce) {
  // Has to be set before the first hook runs, since activation takes the profile from it.
  runtimeConfig().configuration = config_;
  initVel();
  ASSERT_NE(ActiveService(), nullptr);
  // Kept as a copy, so the comparison after the second hook is against the old address and not
  // against whatever the service holds by then.
  const std::string url = ActiveService()->URL;
  EXPECT_EQ(url, platform_.http_url() + "/first/data_intg/");
  // Gives the second hook a chance to go wrong: if it activated again, the address would contain
  // /second.
  config_->CurrentProfile = "second";
  initVeljob();
  EXPECT_EQ(ActiveService()->URL, url);
  // The active profile stays with the service it was activated for, even though the configuration
  // now names another one as current.
  EXPECT_EQ(ActiveProfile()->Name, "first");

  auto client = GetApiClient();
  ASSERT_NE(client, nullptr);
  // The client must share the authenticator of the active service, not build one of its own.
  EXPECT_EQ(client->Service->Options->Authenticator, ActiveService()->Authenticator);
  EXPECT_FALSE(client->Service->DefaultHeaders.Get("X-Original-User-Agent").has_value());
}

}  // namespace
}  // namespace tessel::plugin::commands::velderv3
