// The shared utilities object: authenticators from the exported variables, the checks commands
// run before a request, the host context, ZIP answers, the progress bar, the output file and
// the grafting of commands into trees.
#include <sys/stat.h>
#include <zip.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/colors.h"
#include "core/auth/authenticator_factory.h"
#include "core/auth/iam_authenticator.h"
#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/logger.h"
#include "core/redaction_table.h"
#include "core/service_properties.h"
#include "fakeplatform/test_env.h"
#include "lib/files/files.h"
#include "lib/cli/command.h"
#include "lib/props/props.h"
#include "sdk/common/platform_iam_authenticator.h"
#include "sdk/config/config.h"
#include "sdk/common/refreshable_token_authenticator.h"
#include "sdk/common/retryable_authenticator.h"
#include "utils/archive.h"
#include "utils/extended_utils.h"
#include "utils/progress.h"
#include "utils/service_record.h"

namespace tessel::utils::testing {
namespace {

namespace fs = std::filesystem;

class FakeStore : public PluginConfig {
 public:
  std::map<std::string, json::Value, std::less<>> values;
  bool Exists(std::string_view key) const override {
    auto it = values.find(key);
    return it != values.end() && !it->second.is_null();
  }
  std::optional<std::string> GetString(std::string_view key) const override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    if (it->second.is_string()) return it->second.as_string();
    if (it->second.is_integer()) return std::to_string(it->second.as_int());
    return std::nullopt;
  }
};

class FakeHost : public HostContext {
 public:
  std::string trace, region;
  bool ssl_disabled = false;
  FakeStore store;
  std::string Trace() const override { return trace; }
  std::string CurrentRegionName() const override { return region; }
  bool IsSSLDisabled() const override { return ssl_disabled; }
  const PluginConfig* GetPluginConfig() const override { return &store; }
  bool IsLoggedIn() const override { return false; }
  std::string IAMToken() const override { return {}; }
  Result<std::string> RefreshIAMToken() override { return Fail("no"); }
};

class ExtendedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    lib::props::Clear();
    u = std::make_unique<ExtendedUtils>(clisdk::terminal::NewUI(in, out, err));
    host = std::make_shared<FakeHost>();
    u->SetContext(host);
  }
  void TearDown() override { lib::props::Clear(); }

  int Run(const std::function<void()>& fn) {
    try {
      fn();
      return 0;
    } catch (const ProcessExit& e) {
      return e.code;
    }
  }

  fake::TempHome home;
  std::istringstream in;
  std::ostringstream out, err;
  std::unique_ptr<ExtendedUtils> u;
  std::shared_ptr<FakeHost> host;
};

// A failure's text is masked whoever made it: a caller that forgot the redaction leaks nothing.
TEST_F(ExtendedTest, APlantedFailureIsReportedMasked) {
  EXPECT_EQ(Run([&] {
              u->Fail(Error("GET http://pu:S3KR1T@127.0.0.1:9/x?token=S3KR1T&a=1 refused"), "Planted");
            }),
            1);
  EXPECT_EQ(err.str(), "FAILED\nPlanted:\nGET http://127.0.0.1:9/x?token=[redacted]&a=1 refused\n\n");
}

std::string Jwt() {
  // {"alg":"none"} . {"exp":4102444800,"iat":1700000000} . (no signature)
  return "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDAsImlhdCI6MTcwMDAwMDAwMH0.";
}

TEST_F(ExtendedTest, AuthenticatorFromTheExportedVariables) {
  struct Case {
    std::string name;
    std::string service;
    std::map<std::string, std::string> store;  // exported by activation
    std::map<std::string, std::string> env;    // the process environment
    std::string kind;                          // wrapped authenticator, or empty for an error
    std::string error;
  };
  const Case cases[] = {
      {"hyphens become underscores", "asset-files",
       {{"ASSET_FILES_AUTH_TYPE", "bearerToken"}, {"ASSET_FILES_BEARER_TOKEN", Jwt()}}, {}, "refreshable", ""},
      {"bearer token in capitals", "project",
       {{"PROJECT_AUTH_TYPE", "BEARERTOKEN"}, {"PROJECT_BEARER_TOKEN", Jwt()}}, {}, "refreshable", ""},
      {"identity integration in capitals", "project",
       {{"PROJECT_AUTH_TYPE", "oriel"}, {"PROJECT_IAM_INTEGRATION", "TRUE"}, {"PROJECT_USERNAME", "a"},
        {"PROJECT_PASSWORD", "b"}, {"PROJECT_AUTH_URL", "https://127.0.0.1:1"},
        {"PROJECT_COMMON_SERVICES_URL", "https://127.0.0.1:2"}},
       {}, "oriel-iam", ""},
      {"anything else goes to the core's factory", "project",
       {{"PROJECT_AUTH_TYPE", "basic"}, {"PROJECT_USERNAME", " a "}, {"PROJECT_PASSWORD", "p=q"}}, {}, "basic", ""},
      {"the environment counts too, split at the first =", "project", {},
       {{"PROJECT_AUTH_TYPE", "basic"}, {"PROJECT_USERNAME", "a"}, {"PROJECT_PASSWORD", "p=q"}}, "basic", ""},
      {"nothing anywhere", "project", {}, {}, "", "No credentials provided."},
      {"the bare prefix names no property", "project", {}, {{"PROJECT_", "x"}}, "", "No credentials provided."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lib::props::Clear();
    fake::TempHome env;
    for (const auto& [k, v] : c.store) lib::props::Set(k, v);
    for (const auto& [k, v] : c.env) env.Set(k, v);
    auto got = u->GetAuthenticator(c.service);
    if (c.kind.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    auto* retry = dynamic_cast<sdk::common::RetryableAuthenticator*>(got->get());
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->numberOfRetries, 5);
    EXPECT_EQ(retry->timeBetweenRetries, std::chrono::milliseconds(1000));
    core::Authenticator* inner = retry->WrappedAuthenticator.get();
    if (c.kind == "refreshable") { EXPECT_NE(dynamic_cast<sdk::common::RefreshableTokenAuthenticator*>(inner), nullptr); }
    if (c.kind == "oriel-iam") { EXPECT_NE(dynamic_cast<sdk::common::OrielIamAuthenticator*>(inner), nullptr); }
    if (c.kind == "basic") {
      auto* basic = dynamic_cast<core::BasicAuthenticator*>(inner);
      ASSERT_NE(basic, nullptr);
      EXPECT_EQ(basic->Password, "p=q");
    }
  }
}

TEST_F(ExtendedTest, RequiredFlagsFromThePluginConfiguration) {
  auto made = lib::cli::Command::Make({.use = "create"});
  ASSERT_TRUE(made);
  lib::cli::Command& cmd = **made;
  ASSERT_TRUE(cmd.AddFlag({.name = "name"}));
  ASSERT_TRUE(cmd.AddFlag({.name = "space-id"}));
  ASSERT_TRUE(cmd.AddFlag({.kind = lib::cli::FlagKind::kInt, .name = "limit"}));
  ASSERT_TRUE(cmd.AddFlag({.name = "description"}));

  // Nothing given: every missing name, quoted, in the order asked.
  auto st = u->ValidateRequiredFlags({"space-id", "name"}, cmd, "project");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "required flag(s) \"space-id\", \"name\" not set");

  // Stored under "<service>-<flag>": counts as set, and the value is copied in.
  host->store.values["project-name"] = json::Value("from-store");
  host->store.values["project-limit"] = json::Value(int64_t{7});
  host->store.values["project-description"] = json::Value(nullptr);  // null counts as absent
  ASSERT_TRUE(cmd.SetFlag("space-id", "S"));
  ASSERT_TRUE(u->ValidateRequiredFlags({"space-id", "name", "limit"}, cmd, "project"));
  EXPECT_EQ(cmd.Lookup("name")->GetString(), "from-store");
  EXPECT_EQ(cmd.Lookup("limit")->GetInt(), 7);
  EXPECT_EQ(cmd.Lookup("space-id")->GetString(), "S");  // given on the command line: kept
  st = u->ValidateRequiredFlags({"description"}, cmd, "project");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "required flag(s) \"description\" not set");
  // Another service's key does not count.
  EXPECT_FALSE(u->ValidateRequiredFlags({"description"}, cmd, "space"));

  // A stored value the option cannot take is reported.
  host->store.values["project-limit"] = json::Value("seven");
  auto other = lib::cli::Command::Make({.use = "list"});
  ASSERT_TRUE((*other)->AddFlag({.kind = lib::cli::FlagKind::kInt, .name = "limit"}));
  st = u->ValidateRequiredFlags({"limit"}, **other, "project");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("\"seven\""), std::string::npos) << st.error().message();
}

TEST(JsonKeys, AllowedKeysTable) {
  struct Case {
    std::string value, allowed, want;
  };
  const Case cases[] = {
      {R"({"guid":"x","extra":1})", R"(["guid","type"])", "extra"},
      {R"([{"guid":"x"},{"guid":"y","extra":1}])", R"(["guid","type"])", "1.extra"},
      {R"([{"extra":1},{"extra":1}])", R"(["guid","type"])", "0.extra"},
      {R"({"configuration":{"anything":1,"env_variables":{}}})", R"([{"configuration":[{},"env_variables"]}])", ""},
      {R"({"id":1,"nodes_parameters":{"node_id":1,"other":2}})",
       R"(["id",{"nodes_parameters":["node_id","parameters"]},"rev"])", "nodes_parameters.other"},
      {R"({"fields":[{"a":1},{"b":{"c":1}}],"id":1})", R"([{"fields":[{}]},"id","name","type"])", ""},
      {R"({"x":1,"api_key":2})", R"([{},"api_key"])", ""},
      {R"({"x":1})", R"([{"y":["z"]},{}])", ""},
      {R"({"a":[{"b":1},{"c":1}]})", R"([{"a":["b"]}])", "a.1.c"},
      {R"("text")", R"([])", ""},
      {"12", R"([])", ""},
      {"null", R"([])", ""},
      {R"({"k":1})", R"([1,true,null])", "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " against " + c.allowed);
    EXPECT_EQ(FindDisallowedKey(*json::Parse(c.value), *json::Parse(c.allowed)), c.want);
  }
}

TEST_F(ExtendedTest, ValidateJSONReadsFilesAndReportsParseErrors) {
  const std::string file = home.File("body.json");
  std::ofstream(file) << R"({"guid":"x","bad":1})";
  auto got = u->ValidateJSON("@" + file, R"(["guid"])");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "bad");
  got = u->ValidateJSON(R"( @{"guid":1})", R"(["guid"])");  // a blank first: a JSON text
  EXPECT_FALSE(got);
  EXPECT_FALSE(u->ValidateJSON("{", R"(["guid"])"));
  EXPECT_FALSE(u->ValidateJSON("{}", "["));
  EXPECT_EQ(Run([&] { (void)u->ValidateJSON("@" + home.File("missing.json"), "[]"); }), 1);
  EXPECT_TRUE(err.str().starts_with("FAILED\nError reading file '" + home.File("missing.json") + "':\nopen "))
      << err.str();
}

TEST_F(ExtendedTest, ConfirmDelete) {
  struct Case {
    std::string input;
    int status;
    bool answer;
    std::string out_contains;
  };
  const Case cases[] = {
      {" Y \n", 0, true, "Are you sure you want to delete? [y/n]> "},
      {"YES\n", 0, true, ""},
      {"nope\nno\n", 0, false, "Please enter 'y', 'n', 'yes' or 'no'."},
      {"\nn\n", 0, false, "Please enter value."},
      {"", 1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    in.clear();
    in.str(c.input);
    out.str("");
    err.str("");
    bool answer = !c.answer;
    EXPECT_EQ(Run([&] { answer = u->ConfirmDelete(false); }), c.status);
    if (c.status == 0) { EXPECT_EQ(answer, c.answer); }
    EXPECT_NE(out.str().find(c.out_contains), std::string::npos) << out.str();
    if (c.status == 1) {
      EXPECT_TRUE(err.str().starts_with("FAILED\nCould not resolve confirmation.:\nCould not read from input: "))
          << err.str();
    }
  }
  in.str("");
  out.str("");
  EXPECT_TRUE(u->ConfirmDelete(true));
  EXPECT_EQ(out.str(), "");  // nothing asked
}

TEST_F(ExtendedTest, SmallHelpers) {
  EXPECT_FALSE(ExtendedUtils::CreateErrorWithMessage(OptError(), "ctx"));
  EXPECT_EQ(ExtendedUtils::CreateErrorWithMessage(Error("cause"), "ctx").message(), "ctx:\ncause");

  // The region's URL, else the private one, else nothing; errors are not reported.
  host->region = "eu-de";
  const std::map<std::string, std::string> urls = {{"private.eu-de", "https://private"}, {"us", "https://us"}};
  auto lookup = [&](std::string_view region) -> Result<std::string> {
    auto it = urls.find(std::string(region));
    if (it == urls.end()) return Fail("no such region");
    return it->second;
  };
  EXPECT_EQ(u->GetServiceURL(lookup), "https://private");
  host->region = "us";
  EXPECT_EQ(u->GetServiceURL(lookup), "https://us");
  host->region = "mars";
  EXPECT_EQ(u->GetServiceURL(lookup), "");
  EXPECT_EQ(u->GetRegionFromContext(), "mars");

  const std::string args[] = {"project", "list"};
  u->SetCommandName(args);
  EXPECT_EQ(u->GetCommandName(), "project");
  u->SetCommandName({});
  EXPECT_EQ(u->GetCommandName(), "project");

  auto made = lib::cli::Command::Make({.use = "set"});
  ASSERT_TRUE((*made)->AddFlag({.name = "user"}));
  ASSERT_TRUE((*made)->AddFlag({.kind = lib::cli::FlagKind::kBool, .name = "flag"}));
  EXPECT_FALSE(AnyFlagIsSet(**made, {"user"}));
  ASSERT_TRUE((*made)->SetFlag("user", ""));
  EXPECT_FALSE(AnyFlagIsSet(**made, {"user"}));  // given empty: not set
  EXPECT_TRUE(AnyFlagIsSet(**made, {"user", "flag"}));  // a switch reads "false"
}

TEST_F(ExtendedTest, PostProcessServiceConfiguration) {
  auto make = [](std::shared_ptr<core::Authenticator> auth) {
    auto opts = std::make_shared<core::ServiceOptions>();
    opts->URL = "https://127.0.0.1:9";
    opts->Authenticator = std::move(auth);
    auto svc = core::NewBaseService(opts);
    EXPECT_TRUE(svc);
    return *svc;
  };
  auto iam = std::make_shared<core::IamAuthenticator>();
  iam->ApiKey = "k";

  // Host TLS on: only the URL property applies.
  lib::props::Set("PROJECT_URL", "https://127.0.0.1:10/api");
  auto svc = make(iam);
  ASSERT_TRUE(u->PostProcessServiceConfiguration(*svc, "project"));
  EXPECT_EQ(svc->GetServiceURL(), "https://127.0.0.1:10/api");
  EXPECT_FALSE(svc->IsSSLDisabled());

  // Host TLS off: the transport and the identity-service authenticator skip verification.
  host->ssl_disabled = true;
  svc = make(iam);
  ASSERT_TRUE(u->PostProcessServiceConfiguration(*svc, "project"));
  EXPECT_TRUE(svc->IsSSLDisabled());
  EXPECT_TRUE(iam->DisableSSLVerification);

  // A retrying wrapper is left as it is.
  auto inner = std::make_shared<core::IamAuthenticator>();
  inner->ApiKey = "k";
  svc = make(sdk::common::NewRetryableAuthenticator(inner, 5, std::chrono::milliseconds(1)));
  ASSERT_TRUE(u->PostProcessServiceConfiguration(*svc, "project"));
  EXPECT_TRUE(svc->IsSSLDisabled());
  EXPECT_FALSE(inner->DisableSSLVerification);

  // A DISABLE_SSL property of any value keeps the host setting out.
  lib::props::Set("PROJECT_DISABLE_SSL", "false");
  svc = make(std::make_shared<core::NoAuthAuthenticator>());
  ASSERT_TRUE(u->PostProcessServiceConfiguration(*svc, "project"));
  EXPECT_FALSE(svc->IsSSLDisabled());

  // A bad URL property is returned.
  lib::props::Set("PROJECT_URL", "{bad}");
  EXPECT_FALSE(u->PostProcessServiceConfiguration(*svc, "project"));
}

// The record of a command's service: the properties, read once, choose the authenticator,
// configure the client and override its URL; a given instance that the configured URL
// overrides is told about unless the activated service names it. The record the activation
// made gives the client its authenticator and properties, read no more; without one the
// client reads them itself, with the same outcome.
TEST_F(ExtendedTest, ServiceRecordAppliesThePropertiesToEveryStep) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> store;
    std::string given;  // --instance; empty: the client takes the region's URL
    std::string url;    // where the client's requests go
    bool gzip;
    std::string warning;
  };
  const std::map<std::string, std::string> none = {{"PROJECT_AUTH_TYPE", "noauth"}};
  auto with = [&](std::map<std::string, std::string> more) {
    more.insert(none.begin(), none.end());
    return more;
  };
  const Case cases[] = {
      {"the region's URL, configured by the properties", with({{"PROJECT_ENABLE_GZIP", "true"}}), "",
       "http://127.0.0.1:9/region", true, ""},
      {"the URL property wins", with({{"PROJECT_URL", "http://127.0.0.1:10/p"}}), "", "http://127.0.0.1:10/p", false,
       ""},
      {"the instance's URL", none, "i1", "http://127.0.0.1:11/i1", false, ""},
      {"an overridden instance is told", with({{"PROJECT_URL", "http://127.0.0.1:10/p"}, {"PROJECT_INSTANCE_ID", "i2"}}),
       "i1", "http://127.0.0.1:10/p", false,
       "The configured service URL is used, not the instance 'i1' of --instance: http://127.0.0.1:10/p\n"},
      {"unless the activated service names it",
       with({{"PROJECT_URL", "http://127.0.0.1:10/p"}, {"PROJECT_INSTANCE_ID", "i1"}}), "i1", "http://127.0.0.1:10/p",
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lib::props::Clear();
    err.str("");
    for (const auto& [k, v] : c.store) lib::props::Set(k, v);
    auto made = lib::cli::Command::Make({.use = "get"});
    ASSERT_TRUE(made);
    ASSERT_TRUE((*made)->AddFlag({.name = "instance"}));
    if (!c.given.empty()) { ASSERT_TRUE((*made)->SetFlag("instance", c.given)); }
    std::shared_ptr<core::Authenticator> seen;
    std::shared_ptr<core::BaseService> instance;
    ServiceSpec spec{.name = "project",
                     .user_agent = "tessel/1.2.3",
                     .url_for_region = [](std::string_view) -> Result<std::string> { return "http://127.0.0.1:9/region"; },
                     .make = [&](const std::string& url, const std::shared_ptr<core::Authenticator>& authenticator) {
                       (void)url;
                       seen = authenticator;
                       auto opts = std::make_shared<core::ServiceOptions>();
                       opts->URL = "http://127.0.0.1:8/built-in";
                       opts->Authenticator = authenticator;
                       auto built = core::NewBaseService(opts);
                       if (built) instance = *built;
                       return built;
                     }};
    if (!c.given.empty()) {
      spec.required = {"instance"};
      spec.instance_flag = "instance";
      spec.instance_url = [](std::string instance) -> Result<std::string> { return "http://127.0.0.1:11/" + instance; };
    }
    core::ServiceProperties read;
    for (const auto& [k, v] : c.store) read[k.substr(std::string_view("PROJECT_").size())] = v;
    sdk::config::ActiveService active{.Name = "project", .Authenticator = std::make_shared<core::NoAuthAuthenticator>(),
                                      .Properties = read};
    const sdk::config::ActiveService* const records[] = {nullptr, &active};
    for (const sdk::config::ActiveService* record : records) {
      SCOPED_TRACE(record != nullptr ? "the activation's record" : "a reading of its own");
      err.str("");
      seen = nullptr;
      spec.active = record;
      const size_t readings = core::ServicePropertyReadings();
      ASSERT_EQ(Run([&] { ResolveService(*u, spec, made->get()); }), 0) << err.str();
      ASSERT_NE(seen, nullptr);
      ASSERT_NE(instance, nullptr);
      EXPECT_EQ(core::ServicePropertyReadings() - readings, record != nullptr ? 0u : 1u);
      if (record != nullptr) { EXPECT_EQ(seen, record->Authenticator); }
      EXPECT_EQ(instance->GetServiceURL(), c.url);
      EXPECT_EQ(instance->GetEnableGzipCompression(), c.gzip);
      EXPECT_EQ(instance->DefaultHeaders.Get("X-Original-User-Agent"), std::optional<std::string>("tessel/1.2.3"));
      EXPECT_EQ(err.str(), c.warning);
    }
  }
}

// The record of a service is made once, at its activation, from one plain reading; nothing else
// holds a reading. Over every pair of credentials-file states (rewritten, made, removed) before
// and after the activation, for the services of `project list` and `space list`: the record is
// the plain reading at the activation, the command's client takes the record, and every later
// reading by name (a client made by name, the factory) is the plain reading of the file as it
// is now, never the record's.
TEST_F(ExtendedTest, ARecordIsOnePlainReadingAndLaterReadingsArePlain) {
  const std::string file = home.File("credentials.env");
  auto states = [](const std::string& P) -> std::vector<std::optional<std::string>> {
    return {std::nullopt,
            P + "URL=http://127.0.0.1:21/one\n" + P + "AUTH_TYPE=noauth\n",
            P + "URL=http://127.0.0.1:22/two\n" + P + "AUTH_TYPE=bearerToken\n" + P + "BEARER_TOKEN=t2\n",
            "OTHER_URL=http://127.0.0.1:23/other\n",
            "",
            "# " + P + "URL=http://127.0.0.1:25/commented\n" + P + "AUTH_TYPE=noauth\n",
            P + "URL=http://127.0.0.1:26/six\n" + P + "AUTH_TYPE=noauth\n" + P + "ENABLE_GZIP=true\n",
            P + "URL=http://127.0.0.1:27/one-rewritten\n" + P + "AUTH_TYPE=noauth\n"};
  };
  auto put = [&](const std::optional<std::string>& state) {
    std::filesystem::remove(file);
    if (state) std::ofstream(file) << *state;
  };
  auto plain = [](const std::string& name) {
    auto read = core::GetServiceProperties(name);
    EXPECT_TRUE(read);
    return read && *read ? **read : core::ServiceProperties();
  };
  sdk::config::Configuration config;
  config.Users.push_back({"u", {.Password = {"", "pw", "", ""}, .Username = "me"}});
  sdk::config::Profile profile;
  profile.Name = "p";
  profile.Properties = {.Type = "private", .Version = "4.0.0.0", .URL = "http://127.0.0.1:20/", .User = "u"};
  config.Profiles.push_back(profile);
  config.CurrentProfile = "p";
  // The command's client: from the record given, or (none) from a reading of its own.
  auto client = [&](const std::string& name, const sdk::config::ActiveService* record) {
    std::shared_ptr<core::BaseService> made;
    ServiceSpec spec{.name = name,
                     .make = [&](const std::string& url, const std::shared_ptr<core::Authenticator>& auth) {
                       auto opts = std::make_shared<core::ServiceOptions>();
                       opts->URL = url.empty() ? "http://127.0.0.1:8/built-in" : url;
                       opts->Authenticator = auth;
                       auto built = core::NewBaseService(opts);
                       if (built) made = *built;
                       return built;
                     },
                     .active = record};
    EXPECT_EQ(Run([&] { ResolveService(*u, spec, nullptr); }), 0) << err.str();
    return made;
  };
  auto configured = [](const std::function<Status(core::BaseService&)>& configure) {
    auto opts = std::make_shared<core::ServiceOptions>();
    opts->URL = "http://127.0.0.1:8/built-in";
    opts->Authenticator = std::make_shared<core::NoAuthAuthenticator>();
    auto svc = core::NewBaseService(opts);
    if (!svc) return std::make_pair(std::string("no client"), false);
    EXPECT_TRUE(configure(**svc));
    return std::make_pair((*svc)->GetServiceURL(), (*svc)->GetEnableGzipCompression());
  };
  size_t pairs = 0;
  for (std::string_view service : {"project", "space"}) {
    const std::string name(service);
    const auto all = states(core::ServicePrefix(name));
    for (size_t a = 0; a < all.size(); ++a) {
      for (size_t b = 0; b < all.size(); ++b) {
        SCOPED_TRACE(fmt::format("{}: state {} then {}", name, a, b));
        lib::props::Clear();
        lib::props::Set("VELORIN_CREDENTIALS_FILE", file);
        put(all[a]);
        auto active = config.ActivateServiceByTypeAndName("halden_studio", name, *u);
        ASSERT_TRUE(active) << active.error().message();
        EXPECT_EQ(active->Properties, plain(name));
        auto first = client(name, nullptr);
        ASSERT_NE(first, nullptr);
        put(all[b]);
        const auto now = plain(name);
        // The command's client takes the record, as the hook's clients do.
        auto taken = client(name, &*active);
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->GetServiceURL(), first->GetServiceURL());
        EXPECT_EQ(taken->Options->Authenticator, active->Authenticator);
        // A reading of its own, a client made by name and the factory: the file as it is now.
        sdk::config::ActiveService read_now{.Name = name, .Authenticator = active->Authenticator, .Properties = now};
        auto own = client(name, nullptr);
        auto against = client(name, &read_now);
        ASSERT_TRUE(own && against);
        EXPECT_EQ(own->GetServiceURL(), against->GetServiceURL());
        EXPECT_EQ(own->GetEnableGzipCompression(), against->GetEnableGzipCompression());
        EXPECT_EQ(configured([&](core::BaseService& s) { return s.ConfigureService(name); }),
                  configured([&](core::BaseService& s) { return s.ConfigureService(now); }));
        auto by_name = core::GetAuthenticatorFromEnvironment(name);
        auto from_now = core::AuthenticatorFromProperties(now);
        ASSERT_TRUE(by_name && from_now);
        EXPECT_EQ(*by_name ? (*by_name)->AuthenticationType() : "", *from_now ? (*from_now)->AuthenticationType() : "");
        ++pairs;
      }
    }
  }
  EXPECT_EQ(pairs, 128u);
}

TEST_F(ExtendedTest, InitializeLoggerTraceFile) {
  const std::string log = home.File("trace.log");
  host->trace = log;
  u->InitializeLogger(false);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(core::IsLogLevelEnabled(core::LevelDebug));

  // An unopenable path warns and logs to standard error.
  host->trace = home.path();  // a directory
  u->InitializeLogger(false);
  EXPECT_TRUE(err.str().starts_with("An error occurred when creating log file '" + home.path() + "':\nopen "))
      << err.str();
  EXPECT_TRUE(err.str().ends_with("\n\n\n")) << err.str();

  // Quiet alone sets the error level; "False" adds nothing.
  host->trace = "False";
  u->InitializeLogger(true);
  EXPECT_FALSE(core::IsLogLevelEnabled(core::LevelDebug));
  core::SetLogger(core::NewLogger(core::LevelError));
}

// ---- ZIP answers ----

struct Entry {
  std::string name;
  std::string data;
  bool link = false;
};

std::string MakeZip(const std::string& dir, const std::vector<Entry>& entries) {
  const std::string path = dir + "/answer.zip";
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    if (e.name.ends_with('/')) {
      zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << e.name;
    if (e.link) {
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  EXPECT_EQ(zip_close(z), 0);
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  fs::remove(path);
  return s.str();
}

Response StreamAnswer(std::string body, std::optional<std::string> length = std::nullopt) {
  auto r = std::make_shared<core::DetailedResponse>();
  r->StatusCode = 200;
  r->Result.kind = core::ResultKind::Stream;
  r->Result.stream = core::MakeStringReader(std::move(body));
  if (length) r->Headers.Set("Content-Length", *length);
  return r;
}

TEST_F(ExtendedTest, UnzipWritesOnlyFilesInsideTheTarget) {
  const std::string target = home.File("unpacked");
  std::string zip = MakeZip(home.path(), {
                                                   {"a/b.txt", "hello"},
                                                   {"empty/", ""},
                                                   {"../evil.txt", "x"},
                                                   {"/abs.txt", "x"},
                                                   {"a/../../climb.txt", "x"},
                                                   {"x/../y.txt", "inside"},
                                                   {"x/..", "names the target itself"},
                                                   {"link", "/etc/passwd", true},
                                                   // names no listing shows as they are
                                                   {"escQ[2J.txt", "x"},
                                                   {"belQ.txt", "x"},
                                                   {"\xe2\x80\xaetxt.exe", "x"},
                                                   {"cafQ.txt", "x"},
                                                   // a second entry of a place met before
                                                   {"a//b.txt", "replaces"},
                                                   {"a/b.txQ", "replaces"},
                                                   {"empty", "a file where a folder was"},
                                               });
  // Put in place after writing, which takes none of them: ESC, BEL, a byte that is no UTF-8, an
  // exact second name.
  const std::tuple<std::string, size_t, char> patches[] = {
      {"escQ[2J.txt", 3, '\x1b'}, {"belQ.txt", 3, '\x07'}, {"cafQ.txt", 3, '\x82'}, {"a/b.txQ", 6, 't'}};
  for (const auto& [name, place, byte] : patches)
    for (size_t at = 0; (at = zip.find(name, at)) != std::string::npos; at += name.size()) zip[at + place] = byte;
  // Every entry that may be is written; the others fail the command, each named.
  ASSERT_EQ(Run([&] { u->UnzipResponse(StreamAnswer(zip), std::nullopt, target); }), 1) << err.str();
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("FAILED\nError writing response to '" + target + "':\n13 archive entries not written: "
                           "'../evil.txt', '/abs.txt', 'a/../../climb.txt', 'x/../y.txt', 'x/..', 'link', "
                           "'esc\\x1b[2J.txt', 'bel\\x07.txt', '\\u202etxt.exe', 'caf\\x82.txt', 'a//b.txt', "
                           "'a/b.txt', 'empty'"),
            std::string::npos)
      << err.str();
  std::ifstream b(target + "/a/b.txt");
  std::string text;
  std::getline(b, text);
  EXPECT_EQ(text, "hello");
  EXPECT_FALSE(fs::exists(target + "/y.txt"));  // a ".." part, even one that stays inside
  EXPECT_FALSE(fs::exists(target + "/empty"));  // directories appear only as parents
  EXPECT_FALSE(fs::exists(target + "/link"));
  EXPECT_FALSE(fs::is_symlink(target + "/link"));
  EXPECT_FALSE(fs::exists(home.File("evil.txt")));
  EXPECT_FALSE(fs::exists(home.File("climb.txt")));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  for (const char* skipped : {"../evil.txt", "/abs.txt", "a/../../climb.txt", "x/../y.txt", "x/..", "link"}) {
    EXPECT_NE(err.str().find(std::string("Skipped archive entry '") + skipped + "'"), std::string::npos) << err.str();
  }
  const std::pair<std::string, std::string> refused[] = {
      {"esc\\x1b[2J.txt", "a name with a control character"},
      {"bel\\x07.txt", "a name with a control character"},
      {"\\u202etxt.exe", "a name with a control character"},
      {"caf\\x82.txt", "a name with a control character"},
      {"a//b.txt", "a name met twice in the archive"},
      {"a/b.txt", "a name met twice in the archive"},
      {"empty", "a name met twice in the archive"},
  };
  for (const auto& [shown, why] : refused)
    EXPECT_NE(err.str().find("Skipped archive entry '" + shown + "': " + why), std::string::npos) << shown << err.str();
  EXPECT_EQ(err.str().find_first_of("\x1b\x07"), std::string::npos);
  EXPECT_FALSE(fs::exists(target + "/caf\x82.txt"));
  EXPECT_FALSE(fs::exists(target + "/esc\x1b[2J.txt"));

  // JSON output: no result over entries left out; an empty string after writing all.
  out.str("");
  u->SetOutputFormat("json");
  ASSERT_EQ(Run([&] { u->UnzipResponse(StreamAnswer(zip), std::nullopt, target); }), 1);
  EXPECT_EQ(out.str(), "");
  ASSERT_EQ(Run([&] { u->UnzipResponse(StreamAnswer(MakeZip(home.path(), {{"a/b.txt", "hello"}})), std::nullopt, target); }), 0)
      << err.str();
  EXPECT_EQ(out.str(), "\"\"\n");

  // Not an archive.
  err.str("");
  EXPECT_EQ(Run([&] { u->UnzipResponse(StreamAnswer("not a zip"), std::nullopt, target); }), 1);
  EXPECT_TRUE(err.str().starts_with("FAILED\nError writing response to '" + target + "':\nzip: ")) << err.str();
}

// A temporary file that cannot be made is named by its pattern: mkostemp fills the pattern in
// even when it fails, and no file of that name exists.
TEST_F(ExtendedTest, UnzipSpoolFailureNamesThePattern) {
  // A folder so deep that the temporary file's name passes the path limit.
  std::string dir = home.path();
  while (dir.size() + 200 + 22 < PATH_MAX) dir += "/" + std::string(199, 'd');
  dir += "/" + std::string(PATH_MAX - 22 - dir.size(), 'e');
  ASSERT_LT(dir.size(), static_cast<size_t>(PATH_MAX));
  fs::create_directories(dir);
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", dir.c_str(), 1);
  EXPECT_EQ(Run([&] { u->UnzipResponse(StreamAnswer("PK"), std::nullopt, home.File("unpacked")); }), 1);
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_NE(err.str().find(dir + "/tessel-archive-XXXXXX: file name too long"), std::string::npos) << err.str();
}

// ---- progress ----

TEST(ProgressBar, RendersKnownAndUnknownTotals) {
  auto& s = GetProgressSettings();
  const auto saved = s;
  std::ostringstream drawn;
  auto t0 = std::chrono::steady_clock::now();
  auto now = t0;
  s.now = [&] { return now; };
  s.out = &drawn;
  s.draw = true;
  s.bar_width = 10;
  s.interval = std::chrono::hours(1);  // only the first and the last drawing
  {
    ProgressBar bar(2048);
    now += std::chrono::seconds(1);
    bar.Add(1024);
    EXPECT_EQ(bar.Render(), "1.00 KiB / 2.00 KiB [=====>----] 50.00% 1.00 KiB/s ETA 1s");
    bar.Add(1024);
    bar.Finish();
    EXPECT_EQ(bar.Render(), "2.00 KiB / 2.00 KiB [==========] 100.00% 2.00 KiB/s ETA 0s");
  }
  EXPECT_TRUE(drawn.str().starts_with("\r0 B / 2.00 KiB [>---------] 0.00% 0 B/s ETA -")) << drawn.str();
  EXPECT_TRUE(drawn.str().ends_with("100.00% 2.00 KiB/s ETA 0s\n")) << drawn.str();
  {
    ProgressBar bar(-1);
    bar.Add(10);
    EXPECT_EQ(bar.Render().find('%'), std::string::npos) << bar.Render();
    EXPECT_TRUE(bar.Render().starts_with("10 B [")) << bar.Render();
  }
  // Off a terminal nothing is drawn.
  drawn.str("");
  s.draw = false;
  {
    ProgressBar bar(10);
    bar.Add(10);
  }
  EXPECT_EQ(drawn.str(), "");
  EXPECT_EQ(FormatETA(std::chrono::seconds(3723)), "1h2m3s");
  EXPECT_EQ(FormatBytes(3 * 1024 * 1024), "3.00 MiB");
  s = saved;
}

TEST_F(ExtendedTest, FileAnswersWithProgress) {
  auto& s = GetProgressSettings();
  const auto saved = s;
  std::ostringstream drawn;
  s.out = &drawn;
  s.draw = true;
  u->SetShowProgress(true);
  const std::string path = home.File("dl/file.bin");
  fs::create_directories(home.File("dl"));
  ASSERT_EQ(Run([&] { u->ProcessBinaryResponse(StreamAnswer("12345", "5"), std::nullopt, path); }), 0) << err.str();
  EXPECT_EQ(out.str(), "OK\nOutput written to " + path + "\n");
  EXPECT_NE(drawn.str().find("5 B / 5 B"), std::string::npos) << drawn.str();
  // Without Content-Length the total is unknown; a length that is no number reads as 0.
  drawn.str("");
  ASSERT_EQ(Run([&] { u->ProcessBinaryResponse(StreamAnswer("12345"), std::nullopt, path); }), 0);
  EXPECT_EQ(drawn.str().find('%'), std::string::npos) << drawn.str();
  drawn.str("");
  ASSERT_EQ(Run([&] { u->ProcessBinaryResponse(StreamAnswer("12345", "many"), std::nullopt, path); }), 0);
  EXPECT_NE(drawn.str().find("5 B / 0 B"), std::string::npos) << drawn.str();
  std::ifstream f(path);
  std::string content;
  std::getline(f, content);
  EXPECT_EQ(content, "12345");
  // A file that cannot be created.
  EXPECT_EQ(Run([&] { u->ProcessBinaryResponse(StreamAnswer("x"), std::nullopt, home.File("no/such/dir/f")); }), 1);
  EXPECT_TRUE(err.str().starts_with("FAILED\nError writing response to '" + home.File("no/such/dir/f") + "':\n"))
      << err.str();
  s = saved;
}

// Counts what is asked of an answer's body.
class WatchedBody : public core::Reader {
 public:
  Result<size_t> Read(char* buf, size_t n) override {
    ++reads;
    if (sent_ || n == 0) return size_t{0};
    sent_ = true;
    buf[0] = 'x';
    return size_t{1};
  }
  void Close() override { closed = true; }
  int reads = 0;
  bool closed = false;

 private:
  bool sent_ = false;
};

// A file the user may not write (their own, read-only) is refused under the command's error
// before the answer's body is read, and keeps its bytes.
TEST_F(ExtendedTest, AFileTheUserMayNotWriteIsRefusedBeforeTheBodyIsRead) {
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  const std::string path = home.File("ro.zip");
  std::ofstream(path) << "kept";
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  if (::geteuid() == 0) { ASSERT_EQ(::chown(path.c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0); }
  const std::string said = fake::AsOrdinaryUser([&] {
    auto body = std::make_shared<WatchedBody>();
    auto r = std::make_shared<core::DetailedResponse>();
    r->StatusCode = 200;
    r->Result.kind = core::ResultKind::Stream;
    r->Result.stream = body;
    const int code = Run([&] { u->ProcessBinaryResponse(r, std::nullopt, path); });
    return std::to_string(code) + " reads=" + std::to_string(body->reads) + " closed=" +
           (body->closed ? "yes" : "no") + "\n" + err.str();
  });
  EXPECT_EQ(said, "1 reads=0 closed=yes\nFAILED\nError writing response to '" + path + "':\nopen " + path +
                      ": permission denied\n\n");
  std::ifstream f(path);
  std::string content;
  std::getline(f, content);
  EXPECT_EQ(content, "kept");
}

// ---- --output-file ----

TEST_F(ExtendedTest, OutputFileAppearsOnlyOnSuccess) {
  const std::string path = home.File("out/sub/result.txt");
  *u->ExposeOutputFilenameVar() = path;
  auto ui = u->NewOutputFileUI();
  ui->Print("line");
  EXPECT_FALSE(fs::exists(path));  // still the temporary file beside it
  // A printed record holding a secret makes the file its owner's alone.
  json::Value token = json::Value::MakeObject();
  token.as_object().Set("token", json::Value("t-1"));
  u->PrintOutput(ResultValue::Json(std::move(token)));
  ASSERT_TRUE(u->CommitOutputFile(0));
  std::ifstream f(path);
  std::string text;
  std::getline(f, text);
  EXPECT_EQ(text, "line");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct stat dir {};
  ASSERT_EQ(::stat(home.File("out/sub").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0700, 0700u);

  // A failed command leaves the previous file as it was and no temporary file.
  auto again = u->NewOutputFileUI();
  again->Print("partial");
  ASSERT_TRUE(u->CommitOutputFile(1));
  std::ifstream g(path);
  std::getline(g, text);
  EXPECT_EQ(text, "line");
  EXPECT_EQ(std::distance(fs::directory_iterator(home.File("out/sub")), fs::directory_iterator()), 1);
}

// A file holds a secret exactly when a trace of what it holds would change: the redaction's
// table written as a text file and printed into --output-file as a table (which shows values
// without their names), on both temporary-file roads; and a list whose last record of 2,000
// holds a URL with a password.
TEST_F(ExtendedTest, FilesJudgedByTheRedactionsTable) {
  const auto saved = lib::files::GetSettings();
  const mode_t mask = ::umask(022);
  int n = 0;
  auto mode_of = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  auto print_into = [&](const std::string& path, const json::Value& v, const char* format) {
    *u->ExposeOutputFilenameVar() = path;
    auto before = u->ReplaceUI(u->NewOutputFileUI());
    u->SetOutputFormat(format);
    u->PrintOutput(ResultValue::Json(v));
    Status st = u->CommitOutputFile(0);
    u->ReplaceUI(before);
    u->ExposeOutputFilenameVar()->clear();
    return st;
  };
  for (const bool unnamed : {true, false}) {
    lib::files::Settings s = saved;
    s.unnamed_temporaries = unnamed;
    lib::files::SetSettings(s);
    for (const auto& c : testing_tables::kRedactionCases) {
      const std::string what = fmt::format("{}{}", c.what, unnamed ? "" : ", named temporary file");
      const unsigned want = c.secret ? 0600u : 0644u;
      const std::string text_path = home.File(fmt::format("judged-{}.txt", n++));
      auto f = AtomicFile::Create(text_path, Holds::kText);
      ASSERT_TRUE(f) << what;
      ASSERT_TRUE((*f)->Write(c.text)) << what;
      ASSERT_TRUE((*f)->Commit()) << what;
      EXPECT_EQ(mode_of(text_path), want) << "text file: " << what;
      if (auto v = json::Parse(c.text)) {
        const std::string table_path = home.File(fmt::format("judged-{}.out", n++));
        ASSERT_TRUE(print_into(table_path, *v, "table")) << what;
        EXPECT_EQ(mode_of(table_path), want) << "--output-file table: " << what;
      }
    }
  }
  lib::files::SetSettings(saved);
  json::Array resources;
  for (int i = 0; i < 2000; ++i) {
    json::Object r;
    r.Set("name", json::Value(fmt::format("c-{}", i)));
    r.Set("url", json::Value(i == 1999 ? std::string("https://u:pw@h/x") : fmt::format("https://h/{}", i)));
    resources.emplace_back(std::move(r));
  }
  json::Object list;
  list.Set("resources", json::Value(std::move(resources)));
  const std::string list_path = home.File("connections.json");
  ASSERT_TRUE(print_into(list_path, json::Value(std::move(list)), "json"));
  EXPECT_EQ(mode_of(list_path), 0600u);
  ::umask(mask);
}

// The mode of a file is decided by what it holds: a text or record holding a value the secret
// test masks, and every archive (an export, a ZIP download), is its owner's alone (an existing
// file keeps its mode only when no wider than 0600); anything else is the asked mode less the
// mask, an existing file keeping its own. Writers × what they hold × the masks 022 and 000 ×
// new and existing files, another user's among them (as root only): a secret is refused there,
// the file left as it was.
TEST_F(ExtendedTest, FileModesByWhatIsWritten) {
  using Write = std::function<Status(ExtendedUtils&, const std::string&, bool held)>;
  struct Writer {
    const char* name;
    unsigned asked;     // the mode asked for a file holding nothing of its owner's alone
    bool always_owner;  // an archive: whatever it holds
    Write write;        // held: with the secret (or the archive's bytes)
  };
  auto output_file = [](std::function<void(ExtendedUtils&, bool)> print) {
    return [print](ExtendedUtils& u, const std::string& path, bool held) -> Status {
      *u.ExposeOutputFilenameVar() = path;
      auto before = u.ReplaceUI(u.NewOutputFileUI());
      print(u, held);
      Status st = u.CommitOutputFile(0);
      u.ReplaceUI(before);
      u.ExposeOutputFilenameVar()->clear();
      return st;
    };
  };
  auto text_file = [](Holds holds, unsigned mode, std::string plain, std::string secret) {
    return [=](ExtendedUtils&, const std::string& path, bool held) -> Status {
      auto f = AtomicFile::Create(path, holds, mode);
      if (!f) return std::unexpected(f.error());
      if (auto st = (*f)->Write(held ? secret : plain); !st) return st;
      return (*f)->Commit();
    };
  };
  auto record = [](bool held) {
    json::Value v = json::Value::MakeObject();
    v.as_object().Set("name", json::Value("c-1"));
    if (held) v.as_object().Set("password", json::Value("hunter2"));
    return v;
  };
  const std::string zip("PK\x03\x04 entries", 12);
  const Writer writers[] = {
      // A table shows the value without its name: the record is judged, not the text.
      {"--output-file, a record as a table", 0666, false, output_file([&](ExtendedUtils& u, bool held) {
         u.SetOutputFormat("table");
         u.PrintOutput(ResultValue::Json(record(held)));
       })},
      {"--output-file, a text printed", 0666, false, output_file([](ExtendedUtils& u, bool held) {
         u.ui().Print(held ? R"({"connection": {"api_key": "k-1"}})" : R"({"connection": {"api": "v2"}})");
       })},
      {"record file", 0666, false, text_file(Holds::kText, 0666, R"({"name": "c-1"})", R"({"name": "c-1", "secret_key": "s"})")},
      {"text file", 0666, false, text_file(Holds::kText, 0666, "see https://host/x", "see https://u:pw@host/x")},
      {"backup's record list", 0644, false,
       text_file(Holds::kText, 0644, R"([{"name": "p"}])", R"([{"name": "p", "token": "t"}])")},
      {"download", 0666, false, text_file(Holds::kBytes, 0666, "password=not judged", zip)},
      {"download with progress", 0666, false,
       [&](ExtendedUtils& u, const std::string& path, bool held) {
         return u.WriteFileWithProgress(core::MakeStringReader(held ? zip : "bytes"), path, 5);
       }},
      {"archive", 0666, true, [](ExtendedUtils&, const std::string& path, bool) -> Status {
         auto a = ArchiveFile::Create(path, ArchiveFormat::kZip);
         if (!a) return std::unexpected(a.error());
         if (auto st = (*a)->Add({.name = "a.json"}, "{}"); !st) return st;
         return (*a)->Close();
       }},
  };
  struct Existing {
    const char* name;
    int mode;     // -1: none
    bool linked;  // a second link: the file is copied into, not renamed over
    bool others;  // owned by another user than the writer (root only)
  };
  const Existing existing[] = {{"new", -1, false, false},    {"0644", 0644, false, false},
                               {"0700", 0700, false, false}, {"0600", 0600, false, false},
                               {"0200", 0200, false, false}, {"0664 linked", 0664, true, false},
                               {"another user's 0666", 0666, false, true}};
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  int n = 0;
  for (const bool held : {true, false})
    for (const mode_t mask : {mode_t{022}, mode_t{0}})
      for (const Writer& w : writers)
        for (const Existing& e : existing) {
          if (e.others && !root) continue;  // only root gives a file to another user
          const std::string dir = home.File(fmt::format("modes/{}", n++));
          const std::string path = dir + "/file.out";
          fs::create_directories(dir);
          if (e.mode >= 0) {
            std::ofstream(path) << "old";
            ::chmod(path.c_str(), static_cast<mode_t>(e.mode));
            if (e.linked) fs::create_hard_link(path, path + ".link");
          }
          // The writer is the ordinary user, its folder its own; another user's file stays root's.
          if (root) {
            ASSERT_EQ(::chown(dir.c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
            if (e.mode >= 0 && !e.others) { ASSERT_EQ(::chown(path.c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0); }
          }
          const bool owner_only = held || w.always_owner;
          unsigned want = e.mode >= 0 ? static_cast<unsigned>(e.mode) : w.asked & ~mask;
          if (owner_only) want = e.mode >= 0 && (e.mode & ~0600) == 0 ? static_cast<unsigned>(e.mode) : 0600u;
          const bool refused = owner_only && e.others;
          const std::string said = fake::AsOrdinaryUser([&] {
            ::umask(mask);
            Status st = w.write(*u, path, held);
            return st ? std::string("ok") : st.error().message();
          });
          const std::string what = fmt::format("{} {}, mask {:03o}, over {}", w.name, held ? "holding it" : "holding none",
                                               mask, e.name);
          struct stat st {};
          ASSERT_EQ(::stat(path.c_str(), &st), 0) << what;
          if (refused) {
            EXPECT_THAT(said, ::testing::HasSubstr("operation not permitted")) << what;
            EXPECT_EQ(st.st_size, 3) << what;  // "old", not grown
            EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(e.mode)) << what;
            continue;
          }
          EXPECT_EQ(said, "ok") << what;
          EXPECT_EQ(st.st_mode & 07777, want) << what;
        }
}

// ---- command-tree injection ----

std::unique_ptr<lib::cli::Command> Cmd(std::string_view use, bool runnable = true) {
  auto made = lib::cli::Command::Make({.use = use});
  EXPECT_TRUE(made);
  if (runnable) (*made)->SetRun([](lib::cli::Command&, const lib::cli::Args&) { return Ok(); });
  return std::move(*made);
}

TEST_F(ExtendedTest, InjectCommandsAndPreRuns) {
  auto root = Cmd("jobs", false);
  auto run = Cmd("run", false);
  run->AddCommand(Cmd("list"));
  lib::cli::Command* run_ptr = root->AddCommand(std::move(run));
  std::map<std::string, std::unique_ptr<lib::cli::Command>> injected;
  injected["run"] = Cmd("wait");
  u->InjectCommands(*root, std::move(injected));
  EXPECT_NE(run_ptr->FindChild("wait"), nullptr);
  EXPECT_EQ(&u->FindSubCommand(*root, "run"), run_ptr);

  std::map<std::string, std::unique_ptr<lib::cli::Command>> wrong;
  wrong["run nothing"] = Cmd("x");
  EXPECT_EQ(Run([&] { u->InjectCommands(*root, std::move(wrong)); }), 1);
  EXPECT_EQ(err.str(), "FAILED\nInit error:\nFailed to add \"x\" to command \"run nothing\".\n\n");
  err.str("");
  EXPECT_EQ(Run([&] { u->FindSubCommand(*root, "nope"); }), 1);
  EXPECT_EQ(err.str(), "FAILED\nInit error:\nFailed to find sub-command \"nope\" of command \"jobs\".\n\n");

  // Steps go onto leaves; a group whose children are all hidden is a leaf itself; excluded
  // names are skipped at every level; the step injected last runs first.
  auto tree = Cmd("asset", false);
  auto file = Cmd("file", false);
  file->AddCommand(Cmd("list"));
  tree->AddCommand(std::move(file));
  auto hidden_group = Cmd("export", true);
  auto hidden = Cmd("start");
  hidden->SetHidden(true);
  hidden_group->AddCommand(std::move(hidden));
  lib::cli::Command* group_leaf = tree->AddCommand(std::move(hidden_group));
  auto nested = Cmd("attachment", false);
  auto nested_file = Cmd("file", false);
  nested_file->AddCommand(Cmd("get"));
  nested->AddCommand(std::move(nested_file));
  lib::cli::Command* get = tree->AddCommand(std::move(nested));
  lib::cli::Command* plain = tree->AddCommand(Cmd("search"));
  plain->SetPreRun([](lib::cli::Command&, const lib::cli::Args&) -> Status {
    return Fail("old pre-run ran");
  });

  std::vector<std::string> order;
  u->InjectPreRunE(*tree, [&](lib::cli::Command& c, const lib::cli::Args&) {
    order.push_back("first:" + c.name());
    return Ok();
  });
  const std::string excluded[] = {"file"};
  u->InjectPreRunE(
      *tree,
      [&](lib::cli::Command& c, const lib::cli::Args&) {
        order.push_back("second:" + c.name());
        return Ok();
      },
      excluded);
  lib::cli::Command* file_list = tree->FindChild("file")->FindChild("list");
  lib::cli::Command* nested_get = get->FindChild("file")->FindChild("get");
  ASSERT_TRUE(file_list->pre_run());
  EXPECT_TRUE(file_list->pre_run()(*file_list, {}));
  EXPECT_EQ(order, (std::vector<std::string>{"first:list"}));
  order.clear();
  EXPECT_TRUE(group_leaf->pre_run()(*group_leaf, {}));
  EXPECT_EQ(order, (std::vector<std::string>{"second:export", "first:export"}));
  EXPECT_FALSE(group_leaf->FindChild("start")->pre_run());
  EXPECT_TRUE(nested_get->pre_run());
  EXPECT_TRUE(nested_get->pre_run()(*nested_get, {}));  // "file" below another name: skipped too
  order.clear();
  auto st = plain->pre_run()(*plain, {});
  EXPECT_EQ(order, (std::vector<std::string>{"second:search", "first:search"}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "old pre-run ran");
}

TEST_F(ExtendedTest, ClientFacadeAndProfileTests) {
  EXPECT_EQ(Run([&] { u->GetClient(); }), 1);
  EXPECT_EQ(err.str(), "FAILED\nFailed to create API client:\nInternal error: ClientFactory not started\n\n");
  err.str("");
  ActiveProfile none(nullptr, *u);
  EXPECT_EQ(Run([&] { none.IsOriel301(); }), 1);
  EXPECT_EQ(err.str(), "FAILED\nError finding current profile:\nno current profile\n\n");
  // A public-cloud profile answers without asking the platform.
  sdk::config::Profile p;
  p.Name = "pub";
  p.Properties.URL = "https://api.oriel.cindral.cloud";
  ActiveProfile pub(&p, *u);
  EXPECT_TRUE(pub.IsPublicCloud());
  EXPECT_FALSE(pub.IsOriel301());
  EXPECT_FALSE(pub.IsOriel35OrEarlier());
}

}  // namespace
}  // namespace tessel::utils::testing
