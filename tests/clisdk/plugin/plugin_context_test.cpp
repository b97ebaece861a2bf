// The plug-in context over fixture host homes: environment over host settings, the API
// endpoint by the host file's frame version, version comparison, endpoint choice, the plug-in
// directory and store, the legacy login's token refresh, a broken host configuration; and the
// start-up: the metadata answer, its JSON form, the flag conversion and ordinary runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "clisdk/cindral/configuration/core_config/repository.h"
#include "clisdk/cindral/endpoints/endpoints.h"
#include "clisdk/i18n/i18n.h"
#include "clisdk/plugin/plugin.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "lib/props/props.h"
#include "utils/utils.h"
#include "clisdk/plugin/helpers.h"

namespace tessel::clisdk::plugin {
namespace {

using plugin_test::Slurp;
using plugin_test::WriteFile;
using plugin_test::EndsProcess;

// Host variables of the context, cleared for every test.
const char* const kHostVariables[] = {"DOVARODOZEZI_TRACE",  "CINDRAL_TRACE",  "DOVARODOZEZI_COLOR",
                                      "CINDRAL_COLOR",       "DOVARODOZEZI_CLI", "CINDRAL_CLI",
                                      "DOVARODOZEZI_PLUGIN_NAMESPACE", "CINDRAL_PLUGIN_NAMESPACE",
                                      "DOVARODOZEZI_HOME",   "CINDRAL_HOME",   "DOVARODOZEZI_CONFIG_HOME"};

// Every test gets its own temporary home, so each starts without host files and writes just the
// ones it needs. The property store belongs to the process, not to the fixture, and therefore has
// to be emptied separately.
class ContextTest : public ::testing::Test {
 protected:
  // Unsets the host variables before the test body runs. They rank above the host files, so a
  // value left in the developer's shell would decide the answers that the tests expect from the
  // files.
  ContextTest() {
    for (const char* name : kHostVariables) home_.Set(name, std::nullopt);
  }
  // Tests below put entries into the process-wide property store, which ranks above the
  // environment. Without this call such an entry would answer in the tests that run afterwards.
  ~ContextTest() override { lib::props::Clear(); }

  // The host files of the default home (no new-style directory: the old one is used).
  std::string HostFile() const { return home_.File(".cindral/config.json"); }
  std::string LegacyFile() const { return home_.File(".cindral/.cf/config.json"); }
  // Takes the members without the outer braces and writes a whole new document, so nothing from an
  // earlier call in the same test survives.
  void Host(const std::string& members) { WriteFile(HostFile(), "{" + members + "}"); }
  // The members follow ConfigVersion directly, so a non-empty argument must begin with a comma. An
  // empty one gives {"ConfigVersion":4}, a valid file without a target.
  void Legacy(const std::string& members) { WriteFile(LegacyFile(), R"({"ConfigVersion":4)" + members + "}"); }
  // Builds a new context on every call. The name given here is also the last part of the plug-in
  // directory that the tests expect.
  std::unique_ptr<PluginContext> Context() const { return InitPluginContext("tessel"); }

  fake::TempHome home_;
};

// The first non-empty value wins, in the order newer variable, older variable, host file. Trace
// and ColorEnabled follow the same rule, so each row is tried on both with one wanted value.
TEST_F(ContextTest, EnvironmentWinsOverTheHostSettings) {
  struct Case {
    std::optional<std::string> newer, older;
    std::string host;
    std::string want;
  };
  // In the second row the newer variable is empty, so the older one's "true" is taken and the
  // host's "false" is not reached. With all three empty the answer is the empty string.
  const std::vector<Case> cases = {
      {"false", std::nullopt, "true", "false"},
      {"", "true", "false", "true"},  // an empty variable counts as unset
      {"x", "y", "z", "x"},
      {std::nullopt, std::nullopt, "/tmp/trace.log", "/tmp/trace.log"},
      {"", "", "", ""},
      {"not-a-setting", std::nullopt, "", "not-a-setting"},  // passed on as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {} / {}", c.newer.value_or("<unset>"), c.older.value_or("<unset>"), c.host));
    // The index {0} is used twice to put one host value in both settings. No braces need doubling
    // here, because Host adds the outer ones after the formatting.
    Host(fmt::format(R"("Trace":"{0}","ColorEnabled":"{0}")", c.host));
    home_.Set("DOVARODOZEZI_TRACE", c.newer);
    home_.Set("CINDRAL_TRACE", c.older);
    home_.Set("DOVARODOZEZI_COLOR", c.newer);
    home_.Set("CINDRAL_COLOR", c.older);
    auto ctx = Context();
    EXPECT_EQ(ctx->Trace(), c.want);
    EXPECT_EQ(ctx->ColorEnabled(), c.want);
  }
  // Answers are not cached: a change shows in the next call; the property store comes first.
  Host(R"("Trace":"true")");
  // Created while the last row's "not-a-setting" is still in the environment. The variables are
  // removed only afterwards, so the "true" below proves that the constructor did not keep the
  // value it could have seen.
  auto ctx = Context();
  home_.Set("DOVARODOZEZI_TRACE", std::nullopt);
  home_.Set("CINDRAL_TRACE", std::nullopt);
  EXPECT_EQ(ctx->Trace(), "true");
  home_.Set("CINDRAL_TRACE", "later");
  EXPECT_EQ(ctx->Trace(), "later");
  // The store entry uses the newer variable's name and wins although the older variable still says
  // "later". The fixture's destructor removes it.
  lib::props::Set("DOVARODOZEZI_TRACE", "store");
  EXPECT_EQ(ctx->Trace(), "store");
}

// Checks both lookups in three stages: no variable, the older variable alone, then both. The older
// ones stay set in the last stage, so it shows precedence and not just a second name.
TEST_F(ContextTest, NamespaceAndCliNameComeFromTheEnvironmentAlone) {
  // Decoys: the members are named like the two questions, yet the answers must stay empty until a
  // variable is set.
  Host(R"("CommandNamespace":"from host","CLIName":"host")");
  auto ctx = Context();
  EXPECT_EQ(ctx->CommandNamespace(), "");
  EXPECT_EQ(ctx->CLIName(), "");
  home_.Set("CINDRAL_PLUGIN_NAMESPACE", "tessel project");
  home_.Set("CINDRAL_CLI", "old");
  EXPECT_EQ(ctx->CommandNamespace(), "tessel project");
  EXPECT_EQ(ctx->CLIName(), "old");
  home_.Set("DOVARODOZEZI_PLUGIN_NAMESPACE", "tessel space");
  home_.Set("DOVARODOZEZI_CLI", "new");
  EXPECT_EQ(ctx->CommandNamespace(), "tessel space");
  EXPECT_EQ(ctx->CLIName(), "new");
}

// From SDKVersion 0.1.1 on, the endpoint comes from the host file; below that it is the legacy
// file's Target. An absent part counts as 0, so "0.1" equals 0.1.0 and falls on the legacy side,
// as does an empty version.
TEST_F(ContextTest, ApiEndpointFollowsTheHostFilesFrameVersion) {
  struct Case {
    std::string sdk_version;
    std::string want;
  };
  // "0.1.10" guards against comparing as text or as a decimal fraction: its last part is the
  // number 10, which is above 1, so the host file answers.
  for (const Case& c : std::vector<Case>{{"1.0.0", "https://host"},
                                         {"0.1.1", "https://host"},
                                         {"0.1.10", "https://host"},
                                         {"0.1", "https://legacy"},
                                         {"0.1.0", "https://legacy"},
                                         {"", "https://legacy"}}) {
    SCOPED_TRACE(c.sdk_version);
    // Both files hold an endpoint in every row, and the two differ, so the answer tells which file
    // was asked.
    Host(fmt::format(R"("SDKVersion":"{}","APIEndpoint":"https://host")", c.sdk_version));
    Legacy(R"(,"Target":"https://legacy")");
    auto ctx = Context();
    EXPECT_EQ(ctx->APIEndpoint(), c.want);
    EXPECT_TRUE(ctx->HasAPIEndpoint());
  }
  // A recent host file without an endpoint does not fall back to the legacy Target. The version
  // alone picks the file, and an empty result there is final.
  Host(R"("SDKVersion":"1.0.0")");
  Legacy(R"(,"Target":"https://legacy")");
  EXPECT_FALSE(Context()->HasAPIEndpoint());
}

// Parts are compared as numbers from the left, and the result is exactly -1, 0 or 1. Missing,
// empty and non-numeric parts count as 0, so "1..2" equals "1.0.2" and "x.5" equals "0.5". A
// pre-release such as "1.0.0-rc" is therefore not below "1.0.0".
TEST(CompareVersion, PartByPart) {
  struct Case {
    std::string a, b;
    int want;
  };
  for (const Case& c : std::vector<Case>{{"0.1.1", "0.1.1", 0},
                                         {"0.2", "0.10", -1},
                                         {"0.10", "0.2", 1},
                                         {"1.0.0-rc", "1.0.0", 0},
                                         {"1.0", "1.0.0", 0},
                                         {"", "0", 0},
                                         {"", "0.1.1", -1},
                                         {"1..2", "1.0.2", 0},
                                         {"2", "10", -1},
                                         {"1.0.0.1", "1.0.0", 1},
                                         {"x.5", "0.5", 0}}) {
    EXPECT_EQ(compareVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

// IsPrivate decides first; IsAccessFromVPC matters only when it is set. A VPC host without
// IsPrivate still gets the public address, and an empty VPC address is returned as it is, without
// falling back to the private one.
TEST_F(ContextTest, ConsoleEndpointByNetworkPath) {
  struct Case {
    bool is_private, vpc;
    std::string vpc_endpoint;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{true, true, "https://vpc", "https://vpc"},
                                         {true, true, "", ""},  // even when empty
                                         {true, false, "https://vpc", "https://private"},
                                         {false, true, "https://vpc", "https://public"},
                                         {false, false, "https://vpc", "https://public"}}) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.is_private, c.vpc, c.vpc_endpoint));
    // fmt prints a bool as true or false, which is already valid JSON, so the flags go in without
    // quotes while the endpoint needs them.
    Host(fmt::format(R"("IsPrivate":{},"IsAccessFromVPC":{},"ConsoleEndpoint":"https://public",)"
                     R"("ConsolePrivateEndpoint":"https://private","ConsolePrivateVPCEndpoint":"{}")",
                     c.is_private, c.vpc, c.vpc_endpoint));
    EXPECT_EQ(Context()->ConsoleEndpoint(), c.want);
  }
}

// Without an API endpoint the answer is an empty string and no error, even for a cloud name that
// would otherwise be refused. With one, the cloud type must be "public", and the cloud name then
// selects the domain from the settings.
TEST_F(ContextTest, GetEndpoint) {
  // Takes whichever service comes first in the table, so the test does not depend on a particular
  // service name.
  const endpoints::Service service = endpoints::endpointsMapping().begin()->first;
  ContextSettings settings;
  settings.public_cloud_domain = "public.test";
  settings.staging_cloud_domain = "staging.test";
  SetContextSettings(settings);
  // Asks the endpoint table itself for the wanted address. What is tested is thus which domain,
  // region and private flag the context hands to the table, not how the table builds an address.
  auto expect = [&](std::string_view domain, bool is_private) {
    return *endpoints::Endpoint(service, domain, "eu-x", is_private, false);
  };
  struct Case {
    std::string host;
    std::string want;
    std::string error;
  };
  // Ends with a comma so that each row can append its own members. The two rows that need a
  // missing API endpoint spell out their members instead.
  const std::string api = R"("SDKVersion":"1.0.0","APIEndpoint":"https://api","Region":"eu-x",)";
  for (const Case& c : std::vector<Case>{
           {api + R"("CloudType":"private","CloudName":"cindral")", "", "only public cloud is supported"},
           {api + R"("CloudType":"","CloudName":"cindral")", "", "only public cloud is supported"},
           {R"("SDKVersion":"1.0.0","CloudType":"public","CloudName":"cindral")", "", ""},
           {R"("SDKVersion":"1.0.0","CloudType":"public","CloudName":"elsewhere")", "", ""},
           {api + R"("CloudType":"public","CloudName":"elsewhere")", "", "unknown cloud name 'elsewhere'"},
           {api + R"("CloudType":"public","CloudName":"cindral")", expect("public.test", false), ""},
           {api + R"("CloudType":"public","CloudName":"staging")", expect("staging.test", false), ""},
           {api + R"("CloudType":"public","CloudName":"cindral","IsPrivate":true)", expect("public.test", true), ""},
       }) {
    SCOPED_TRACE(c.host);
    Host(c.host);
    auto got = Context()->GetEndpoint(service);
    // An empty error text marks a row that must succeed, which includes the rows whose wanted
    // address is empty.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // The table's own errors come through.
  Host(api + R"("CloudType":"public","CloudName":"cindral")");
  auto unknown = Context()->GetEndpoint(endpoints::Service("no-such-service"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "the endpoint of service 'no-such-service' was unknown");
  // The settings are shared by the whole process, so the test domains are replaced by default
  // values before other tests ask for an endpoint.
  SetContextSettings(ContextSettings{});
}

TEST_F(ContextTest, HostAnswersPassThrough) {
  // The exp claim lies in the year 2100, so the token does not run out under the real clock and
  // IsLoggedIn can be expected to hold.
  const std::string token = fake::MintJwt(
      fake::JwtClaims{{"id", std::string("id-1")}, {"iam_id", std::string("IBMid-1")}, {"email", std::string("a@b.example")},
                      {"exp", int64_t{4102444800}}});
  // The stored token already carries its "Bearer " prefix, and IAMToken below returns it with the
  // prefix neither doubled nor removed.
  Host(fmt::format(R"("SDKVersion":"1.0.0","Region":"eu-x","RegionID":"r1","IAMToken":"Bearer {}",)"
                   R"("Locale":"de_DE","SSLDisabled":true,"CheckCLIVersionDisabled":true,"HTTPTimeout":7)",
                   token));
  auto ctx = Context();
  EXPECT_EQ(ctx->CurrentRegion().Name, "eu-x");
  EXPECT_EQ(ctx->CurrentRegion().MCCPID, "r1");
  EXPECT_TRUE(ctx->HasTargetedRegion());
  EXPECT_EQ(ctx->IAMToken(), "Bearer " + token);
  EXPECT_TRUE(ctx->IsLoggedIn());
  EXPECT_EQ(ctx->Locale(), "de_DE");
  EXPECT_TRUE(ctx->IsSSLDisabled());
  // The host file stores the opposite sense: CheckCLIVersionDisabled true has to come out as false
  // here.
  EXPECT_FALSE(ctx->VersionCheckEnabled());
  EXPECT_EQ(ctx->HTTPTimeout(), 7);
  EXPECT_EQ(ctx->PluginDirectory(), home_.File(".cindral/plugins/tessel"));

  // The plug-in's store is the same object on every call, over the plug-in directory.
  EXPECT_EQ(&ctx->PluginConfig(), &ctx->PluginConfig());
  // Set writes through to disk at once. The next check pins the file's exact text: two-space
  // indent and no line break at the end.
  ASSERT_TRUE(ctx->PluginConfig().Set("project-project-id", json::Value("p1")));
  EXPECT_EQ(Slurp(home_.File(".cindral/plugins/tessel/config.json")), "{\n  \"project-project-id\": \"p1\"\n}");
  EXPECT_TRUE(Context()->PluginConfig().Exists("project-project-id"));

  // DOVARODOZEZI_HOME from the property store picks another home.
  const std::string other = home_.File("other-home");
  lib::props::Set("DOVARODOZEZI_HOME", other);
  WriteFile(other + "/.cindral/config.json", R"({"SDKVersion":"1.0.0","APIEndpoint":"https://other"})");
  auto moved = Context();
  EXPECT_EQ(moved->APIEndpoint(), "https://other");
  EXPECT_EQ(moved->PluginDirectory(), other + "/.cindral/plugins/tessel");
  // The first home holds a valid token and the second none, so a true here would mean that state
  // of the old home had leaked into the new context.
  EXPECT_FALSE(moved->IsLoggedIn());
}

// Reading is put off until the first question, so the construction succeeds on a broken file. The
// question then ends the process with one prefixed, newline-terminated message, and the file is
// left as it was instead of being rewritten with defaults.
TEST_F(ContextTest, BrokenHostConfigurationEndsTheProcess) {
  WriteFile(HostFile(), "{not json");
  auto ctx = Context();  // nothing is read yet
  const std::string err = EndsProcess([&] { (void)ctx->Locale(); });
  EXPECT_TRUE(err.starts_with("configuration error: ")) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
  EXPECT_EQ(Slurp(HostFile()), "{not json");
}

// Follows one refresh from the legacy file to the token endpoint and back into both the context
// and the file, with a missing target tried before it and a refused refresh after it.
TEST_F(ContextTest, RefreshUAAToken) {
  Legacy("");
  auto missing = Context()->CF().RefreshUAAToken();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "CloudFoundry API endpoint is not set");

  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  platform.AddRoute("POST", "/login/oauth/token",
                    {fake::Answer::Json(200, R"({"access_token":"new","token_type":"bearer","refresh_token":"rt2"})")});
  // The request goes to AuthorizationEndpoint plus "/oauth/token", which is why the route is
  // /login/oauth/token. Target only has to be set. The platform must be running by now, since its
  // address is written into the file.
  Legacy(fmt::format(R"(,"Target":"https://legacy","APIVersion":"3","AuthorizationEndpoint":"{}/login","AccessToken":"bearer old",)"
                     R"("RefreshToken":"rt1")",
                     platform.http_url()));
  auto ctx = Context();
  auto token = ctx->CF().RefreshUAAToken();
  ASSERT_TRUE(token) << token.error().message();
  // The stored form is the token type, a space and the access token: "bearer" and "new" give
  // "bearer new".
  EXPECT_EQ(*token, "bearer new");
  EXPECT_EQ(ctx->CF().UAAToken(), "bearer new");
  EXPECT_EQ(ctx->CF().UAARefreshToken(), "rt2");
  auto requests = platform.Requests("POST", "/login/oauth/token");
  ASSERT_EQ(requests.size(), 1u);
  // The exchange must send the old refresh token from the file; "rt2" arrives only with the
  // answer.
  EXPECT_NE(requests[0].body.find("refresh_token=rt1"), std::string::npos) << requests[0].body;
  // Reads the file back directly, because the context's own answers could come from memory.
  auto stored = json::Parse(Slurp(LegacyFile()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Find("AccessToken")->as_string(), "bearer new");
  EXPECT_EQ(stored->Find("RefreshToken")->as_string(), "rt2");

  // A failure of the token client is passed on; nothing is stored.
  platform.AddRoute("POST", "/login/oauth/token", {fake::Answer::Json(401, R"({"error":"invalid_token"})")});
  EXPECT_FALSE(ctx->CF().RefreshUAAToken());
  EXPECT_EQ(ctx->CF().UAAToken(), "bearer new");
}

// ---- start-up ----

TEST(Metadata, JsonForm) {
  PluginMetadata m;
  m.Name = "tessel";
  m.Version = {1, 4, 34};
  m.Namespaces.push_back({"", "tessel", {}, "A <b> & c", ""});
  m.Namespaces.push_back({"tessel", "project", {"pr", "p"}, "Projects", "beta"});
  Command c;
  c.Namespace = "tessel project";
  c.Name = "list";
  c.Alias = "ls";
  c.Description = "List";
  c.Usage = "list [--limit]";
  c.Flags = {{"q,quiet", "Quiet", false, false}, {"output-file", "File", true, true}};
  m.Commands.push_back(c);
  m.Commands.push_back({"tessel", "--version", "", {"-v"}, "", "", {}, true, ""});
  // MetadataJson writes this version as given. Replacing it with the frame's own is the job of the
  // start-up, tested further down.
  m.SDKVersion = {9, 9, 9};
  m.IsCobraPlugin = true;
  EXPECT_EQ(MetadataJson(m),
            R"({"Name":"tessel","Aliases":null,"Version":{"Major":1,"Minor":4,"Build":34},)"
            R"("MinCliVersion":{"Major":0,"Minor":0,"Build":0},"Namespaces":[)"
            R"({"ParentName":"","Name":"tessel","Aliases":null,"Description":"A \u003cb\u003e \u0026 c","Stage":""},)"
            R"({"ParentName":"tessel","Name":"project","Aliases":["pr","p"],"Description":"Projects","Stage":"beta"}],)"
            R"("Commands":[{"Namespace":"tessel project","Name":"list","Alias":"ls","Aliases":null,"Description":"List",)"
            R"("Usage":"list [--limit]","Flags":[{"Name":"q,quiet","Description":"Quiet","HasValue":false,"Hidden":false},)"
            R"({"Name":"output-file","Description":"File","HasValue":true,"Hidden":true}],"Hidden":false,"Stage":""},)"
            R"({"Namespace":"tessel","Name":"--version","Alias":"","Aliases":["-v"],"Description":"","Usage":"",)"
            R"("Flags":null,"Hidden":true,"Stage":""}],"SDKVersion":{"Major":9,"Minor":9,"Build":9},)"
            R"("DelegateBashCompletion":false,"PrivateEndpointSupported":false,"IsAccessFromVPC":false,"IsCobraPlugin":true})");
  PluginMetadata empty;
  EXPECT_EQ(MetadataJson(empty),
            R"({"Name":"","Aliases":null,"Version":{"Major":0,"Minor":0,"Build":0},)"
            R"("MinCliVersion":{"Major":0,"Minor":0,"Build":0},"Namespaces":null,"Commands":null,)"
            R"("SDKVersion":{"Major":0,"Minor":0,"Build":0},"DelegateBashCompletion":false,)"
            R"("PrivateEndpointSupported":false,"IsAccessFromVPC":false,"IsCobraPlugin":false})");
  // This Version is the frame's constant, not the record's member of that name. The next check
  // shows that parts are printed as plain signed numbers without any range check.
  EXPECT_EQ(Version.String(), "1.0.0");
  EXPECT_EQ((VersionType{-1, 20, 3}).String(), "-1.20.3");
}

TEST(Metadata, NameAndAliases) {
  using V = std::vector<std::string>;
  Command c;
  c.Name = "list";
  EXPECT_EQ(c.NameAndAliases(), V{"list"});
  c.Alias = "ls";
  EXPECT_EQ(c.NameAndAliases(), (V{"list", "ls"}));
  // Once Aliases has entries it takes the place of Alias: "ls" is still set on the command but no
  // longer listed.
  c.Aliases = {"l", "li"};
  EXPECT_EQ(c.NameAndAliases(), (V{"list", "l", "li"}));  // Alias is not repeated
  Namespace n{"", "space", {"sp"}, "", ""};
  EXPECT_EQ(n.NameAndAliases(), (V{"space", "sp"}));
  PluginMetadata m;
  m.Name = "tessel";
  EXPECT_EQ(m.NameAndAliases(), V{"tessel"});
}

// The flags come out sorted by name, not in the order they were added. A shorthand is put before
// the name with a comma, as in "q,quiet", and only the bool kind reports that it takes no value.
TEST(Metadata, FlagConversion) {
  lib::cli::Command cmd("list");
  using lib::cli::FlagKind;
  ASSERT_TRUE(cmd.AddFlag({.kind = FlagKind::kText, .name = "output", .usage = "Output format"}));
  ASSERT_TRUE(cmd.AddFlag({.kind = FlagKind::kBool, .name = "quiet", .shorthand = "q", .usage = "Quiet"}));
  ASSERT_TRUE(cmd.AddFlag({.kind = FlagKind::kInt, .name = "limit", .usage = "Limit", .hidden = true}));
  ASSERT_TRUE(cmd.AddFlag({.kind = FlagKind::kTextList, .name = "tags", .shorthand = "t", .usage = "Tags"}));
  std::vector<std::string> got;
  for (const Flag& f : ConvertCobraFlagsToPluginFlags(cmd)) {
    got.push_back(fmt::format("{}|{}|{}|{}", f.Name, f.Description, f.HasValue, f.Hidden));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"limit|Limit|true|true", "output|Output format|true|false",
                                           "q,quiet|Quiet|false|false", "t,tags|Tags|true|false"}));
  // A command without flags gives an empty list, so no built-in flag is slipped in.
  lib::cli::Command bare("bare");
  EXPECT_TRUE(ConvertCobraFlagsToPluginFlags(bare).empty());
}

// Records what it is asked; its metadata has a marker in place of SDKVersion.
class RecordingPlugin : public Plugin {
 public:
  PluginMetadata GetMetadata() override {
    ++metadata_calls;
    PluginMetadata m;
    m.Name = "tessel";
    // A value that differs from the frame's version, so the output shows whether the start-up
    // replaced it.
    m.SDKVersion = {7, 7, 7};
    m.Commands.push_back({"tessel", "run", "", {}, "Run <it>", "run", {}, false, ""});
    return m;
  }
  void Run(PluginContext& context, const std::vector<std::string>& args) override {
    runs.push_back(args);
    plugin_directory = context.PluginDirectory();
    // Looked up during the run, because the message function is a replaceable global: the text
    // shows which language was installed by the time the plug-in got control.
    save_text = i18n::T("Unable to save plugin config: ");
  }
  int metadata_calls = 0;
  std::vector<std::vector<std::string>> runs;
  std::string plugin_directory;
  std::string save_text;
};

// Standard output of fn, written through the C stream.
std::string CaptureStdout(const std::function<void()>& fn) {
  // Empties the C buffer first; text still waiting in it would otherwise land in the file and be
  // taken for output of fn.
  std::fflush(stdout);
  // A writable array, not a pointer to a literal, because mkstemp replaces the X characters in
  // place with the name it chose.
  char path[] = "/tmp/tessel-stdout-XXXXXX";
  int fd = ::mkstemp(path);
  // Keeps a second descriptor for the real standard output, the only way back once descriptor 1
  // points to the file.
  int saved = ::dup(1);
  ::dup2(fd, 1);
  fn();
  // Has to come before descriptor 1 is put back, or buffered output of fn would go to the real
  // standard output and be missing from the result.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fd);
  std::string out = Slurp(path);
  ::unlink(path);
  return out;
}

// The single argument "SendMetadata" prints the metadata and nothing else. It must work without a
// usable host configuration and leave no trace on disk.
TEST_F(ContextTest, SendMetadataWritesTheRecordAlone) {
  WriteFile(HostFile(), "{broken");  // never opened on this path
  RecordingPlugin plugin;
  const std::string out = CaptureStdout([&] { StartWithArgs(plugin, {"SendMetadata"}); });
  // Taken from a second plug-in object, so that the call counter of the one under test still shows
  // exactly one call.
  PluginMetadata want = RecordingPlugin().GetMetadata();
  want.SDKVersion = Version;
  EXPECT_EQ(out, MetadataJson(want));
  EXPECT_NE(out.find("Run \\u003cit\\u003e"), std::string::npos);
  EXPECT_TRUE(plugin.runs.empty());
  EXPECT_EQ(plugin.metadata_calls, 1);
  EXPECT_FALSE(std::filesystem::exists(home_.File(".cindral/plugins")));
  EXPECT_EQ(Slurp(HostFile()), "{broken");
}

// Only an argument list that is exactly {"SendMetadata"} asks for metadata. Other case,
// surrounding spaces, a further argument or no argument at all lead to Run, with the arguments
// unchanged.
TEST_F(ContextTest, EveryOtherStartIsAnOrdinaryRun) {
  Host(R"("Locale":"de_DE")");
  // An ordinary run installs the German message function for the whole process, so the original is
  // kept here and put back after the loop.
  const i18n::TranslateFunc saved = i18n::T;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"sendmetadata"}, {"SendMetadata "}, {" SendMetadata"}, {"SendMetadata", "x"}, {}, {"project", "list"}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, ",")));
    RecordingPlugin plugin;
    const std::string out = CaptureStdout([&] { StartWithArgs(plugin, args); });
    EXPECT_EQ(out, "");
    ASSERT_EQ(plugin.runs.size(), 1u);
    EXPECT_EQ(plugin.runs[0], args);
    EXPECT_EQ(plugin.plugin_directory, home_.File(".cindral/plugins/tessel"));
    // The frame's message function speaks the host's locale.
    EXPECT_EQ(plugin.save_text, "Die Plug-in-Konfiguration kann nicht gespeichert werden: ");
  }
  i18n::T = saved;

  // A broken host configuration stops the run before the plug-in runs.
  WriteFile(HostFile(), "{broken");
  RecordingPlugin plugin;
  const std::string err = EndsProcess([&] { StartWithArgs(plugin, {"version"}); });
  EXPECT_TRUE(err.starts_with("configuration error: ")) << err;
  EXPECT_TRUE(plugin.runs.empty());
  i18n::T = saved;
}

}  // namespace
}  // namespace tessel::clisdk::plugin
