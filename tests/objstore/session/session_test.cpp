// The session: what the environment, the shared files and the options make of the caller's
// settings (region, credentials, failures), the client configuration per service, the handler
// set-up, and the trust and client certificates installed on a transport of its own.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/identity_tokens.h"
#include "fakeplatform/test_env.h"
#include "lib/files/files.h"
#include "objstore/sorvane/corehandlers/handlers.h"
#include "objstore/sorvane/credentials/settings.h"
#include "objstore/sorvane/session/session.h"

namespace tessel::objstore::session {
namespace {

using ::testing::HasSubstr;
using Vars = std::vector<std::pair<std::string, std::optional<std::string>>>;

// SetUp removes these variables before each test, so that settings of the machine running the
// tests do not leak in. A variable the session newly reads belongs in this list too, or the result
// would depend on the environment.
const char* const kAllVars[] = {
    "SORVANE_SDK_LOAD_CONFIG", "SORVANE_ACCESS_KEY_ID", "SORVANE_ACCESS_KEY", "SORVANE_SECRET_ACCESS_KEY",
    "SORVANE_SECRET_KEY", "SORVANE_SESSION_TOKEN", "SORVANE_REGION", "SORVANE_DEFAULT_REGION", "SORVANE_PROFILE",
    "SORVANE_DEFAULT_PROFILE", "SORVANE_ENABLE_ENDPOINT_DISCOVERY", "SORVANE_SHARED_CREDENTIALS_FILE",
    "SORVANE_CONFIG_FILE", "SORVANE_CA_BUNDLE", "SORVANE_CLIENT_TLS_CERT", "SORVANE_CLIENT_TLS_KEY",
    "SORVANE_S3_US_EAST_1_REGIONAL_ENDPOINT", "SORVANE_S3_USE_ARN_REGION", "VELORIN_API_KEY_ID",
    "VELORIN_SERVICE_INSTANCE_ID", "VELORIN_AUTH_ENDPOINT"};

// An empty pattern returns the text unchanged, and the search continues behind each replacement,
// so inserted text is not replaced again.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); !from.empty() && at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Gives a new reader on every call. The case tables call it inside their option functions, so each
// session starts with a stream that has not been read yet.
std::shared_ptr<core::Reader> Text(std::string s) { return core::MakeStringReader(std::move(s)); }

// Holds one platform and one token service for the whole suite, and a temporary home for each
// test. Tests describe a session through variables, files below that home and Options, and mostly
// compare it through Dump.
class SessionTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once per suite. SessionTLS inherits it and is a suite of its own, so each
  // of the two suites creates its own pair and deletes it again at its end.
  static void SetUpTestSuite() {
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    tokens_ = new fake::IdentityTokens();
    tokens_->Install(*platform_);
    platform_->AddRoute("GET", "/ok", {fake::Answer::Text(200, "ok")});
  }
  static void TearDownTestSuite() {
    // The platform goes before the token service, whose routes were installed on it.
    delete platform_;
    delete tokens_;
  }
  void SetUp() override {
    // An empty optional removes the variable, which is not the same as setting it to an empty
    // text.
    for (const char* v : kAllVars) home_.Set(v, std::nullopt);
    credentials::CredentialSettings s;
    // Sends the token requests of API key credentials to the local platform. Dump reads the keys
    // back from the forms received there.
    s.auth_endpoint = platform_->http_url() + "/identity/token";
    credentials::SetCredentialSettings(s);
    // An output stream does not create directories, so without this Write would leave no file
    // behind and report nothing.
    std::filesystem::create_directories(home_.File(".sorvane"));
  }
  // The credential settings are shared by the process and would otherwise still name this platform
  // after the test.
  void TearDown() override { credentials::ResetCredentialSettings(); }

  // The text "-" leaves the file absent, while an empty text creates an empty file.
  void Write(const std::string& rel, const std::string& text) {
    if (text != "-") std::ofstream(home_.File(rel)) << text;
  }

  // "region=<r> creds=<provider>:<key>", the key being the API key a token was asked for;
  // "!<code>" for credentials that fail.
  std::string Dump(const Session& s) {
    std::string out = "region=" + sorvane::StringValue(s.Config->Region) + " creds=";
    // Recognised by comparing with the shared anonymous instance, before any credentials are asked
    // for.
    if (s.Config->Credentials == credentials::AnonymousCredentials()) return out + "anonymous";
    auto got = s.Config->Credentials->Get();
    if (got.error) return out + "!" + sorvaneerr::AsError(got.error)->Code();
    std::string key = got.value.AccessKeyID;
    // These credentials come from a token, so the dump names the API key in place of an access
    // key. The Get above has just requested the token, which makes the last recorded form the one
    // of this session, although the token service is shared by the suite. A "?" shows that no such
    // request arrived.
    if (got.value.ProviderType == "oauth") {
      auto forms = tokens_->Forms(fake::IdentityTokens::kAPIKeyGrant);
      key = forms.empty() ? "?" : forms.back()[0].second;
    }
    // The temporary home differs from run to run, so its path is written as "~" to match the fixed
    // texts of the cases.
    return out + Replace(got.value.ProviderName, home_.path(), "~") + ":" + key;
  }

  fake::TempHome home_;
  static fake::Platform* platform_;
  static fake::IdentityTokens* tokens_;
};
fake::Platform* SessionTest::platform_ = nullptr;
fake::IdentityTokens* SessionTest::tokens_ = nullptr;

const Vars kEnvKeys{{"SORVANE_ACCESS_KEY_ID", "EA"}, {"SORVANE_SECRET_ACCESS_KEY", "ES"}};
// The entries of b come last. The cases set their variables in order, so an entry of b would win
// over one of the same name in a.
Vars With(Vars a, const Vars& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Sets a region together with the credentials, so the dump shows that both of the caller's values
// arrived.
void CallerCreds(Options& o) {
  o.Config.WithCredentials(credentials::NewStaticCredentials("CA", "CS", "")).WithRegion("caller-region");
}

// The cases fix the order of the credential sources. Credentials of the caller come first, then
// the identity-service key, whether it stands in the environment or in the credentials file, then
// the key pair of the environment, then that of the file. Naming a profile in the options moves
// the profile's keys before the environment pair.
TEST_F(SessionTest, EnvironmentFilesAndOptions) {
  // A section header without its closing bracket. By the cases below it is tolerated when the
  // caller or the environment brings a key pair, but fails the creation once a profile variable is
  // set, shared-config mode is on, or no other credentials exist.
  const std::string broken = "[broken\n";
  // The first letter of a key tells its source in the dump: F is the default profile of the file,
  // D the profile dev, E the environment and C the caller.
  const std::string keys = "[default]\nsorvane_access_key_id = FA\nsorvane_secret_access_key = FS\n"
                           "[dev]\nsorvane_access_key_id = DA\nsorvane_secret_access_key = DS\n";
  // Printed by the credential process case through cat. The key PA in its dump shows that the
  // output of the command was parsed.
  std::ofstream(home_.File("process.json")) << R"({"Version": 1, "AccessKeyId": "PA", "SecretAccessKey": "PS"})";
  const struct {
    const char* name;
    Vars env;
    std::string config, credentials;  // file texts under ~/.sorvane; "-": no file
    // A null function leaves the Options as they are by default.
    std::function<void(Options&)> opts;
    std::string want;  // Dump, or the start of the creation error ("~": the home directory)
  } cases[] = {
      {"nothing anywhere: the failing chain", {}, "-", "-", nullptr, "region= creds=!NoCredentialProviders"},
      {"caller credentials ignore every other source",
       With(kEnvKeys, {{"VELORIN_API_KEY_ID", "VK"}}), "-",
       "[default]\nvelorin_api_key_id = FK\nsorvane_access_key_id = FA\nsorvane_secret_access_key = FS\n", CallerCreds,
       "region=caller-region creds=StaticProvider:CA"},
      {"identity-service key wins over a key pair", With(kEnvKeys, {{"VELORIN_API_KEY_ID", "VK"}}), "-", keys, nullptr,
       "region= creds=EnvProviderVelorin:VK"},
      {"identity-service key of the credentials file", kEnvKeys, "-", "[default]\nvelorin_api_key_id = FK\n", nullptr,
       "region= creds=SharedCredentialsProviderVelorin:FK"},
      {"environment key pair", kEnvKeys, "-", keys, nullptr, "region= creds=EnvConfigCredentials:EA"},
      {"profile option beats the environment keys", kEnvKeys, "-", keys, [](Options& o) { o.Profile = "dev"; },
       "region= creds=SharedConfigCredentials: ~/.sorvane/credentials:DA"},
      {"profile variable", {{"SORVANE_PROFILE", "dev"}}, "-", keys, nullptr,
       "region= creds=SharedConfigCredentials: ~/.sorvane/credentials:DA"},
      {"named profile missing: the failing chain", {{"SORVANE_PROFILE", "gone"}}, "-", keys, nullptr,
       "region= creds=!NoCredentialProviders"},
      {"malformed file, caller credentials", {}, "-", broken, CallerCreds, "region=caller-region creds=StaticProvider:CA"},
      {"malformed file, environment keys", kEnvKeys, "-", broken, nullptr, "region= creds=EnvConfigCredentials:EA"},
      {"malformed file, caller credentials and a profile variable", {{"SORVANE_PROFILE", "dev"}}, "-", broken,
       CallerCreds, "SharedConfigLoadError: failed to load config file, ~/.sorvane/credentials"},
      {"malformed file, caller credentials in shared-config mode", {{"SORVANE_SDK_LOAD_CONFIG", "1"}}, "-", broken,
       CallerCreds, "SharedConfigLoadError: failed to load config file, ~/.sorvane/credentials"},
      {"malformed file, no credentials", {}, "-", broken, nullptr, "SharedConfigLoadError: failed to load config file"},
      {"empty file list reads nothing", kEnvKeys, "-", broken,
       [](Options& o) {
         // The list is set but empty, so the broken file is not even opened and the creation
         // succeeds. The profile named next sets the environment keys aside, which leaves the
         // failing chain although kEnvKeys is given.
         o.SharedConfigFiles = std::vector<std::string>{};
         o.Profile = "dev";
       },
       "region= creds=!NoCredentialProviders"},
      {"config file unread outside shared-config mode", {}, broken, "-", nullptr, "region= creds=!NoCredentialProviders"},
      {"region of the profile in shared-config mode", {{"SORVANE_SDK_LOAD_CONFIG", "1"}}, "[default]\nregion = pr\n", "-",
       nullptr, "region=pr creds=!NoCredentialProviders"},
      {"environment region before the profile's", {{"SORVANE_SDK_LOAD_CONFIG", "1"}, {"SORVANE_DEFAULT_REGION", "er"}},
       "[default]\nregion = pr\n", "-", nullptr, "region=er creds=!NoCredentialProviders"},
      {"mode forced off", {{"SORVANE_SDK_LOAD_CONFIG", "1"}}, "[default]\nregion = pr\n", "-",
       [](Options& o) { o.SharedConfigState = SharedConfigState::SharedConfigDisable; },
       "region= creds=!NoCredentialProviders"},
      {"mode forced on", {}, "[default]\nregion = pr\n", "-",
       [](Options& o) { o.SharedConfigState = SharedConfigState::SharedConfigEnable; },
       "region=pr creds=!NoCredentialProviders"},
      {"credential process", {}, "-", "[default]\ncredential_process = cat " + home_.File("process.json") + "\n",
       nullptr, "region= creds=ProcessProvider:PA"},
      {"credential source Environment", kEnvKeys, "[profile dev]\ncredential_source = Environment\n", "-",
       [](Options& o) {
         // The profile stands in the config file, which is read in shared-config mode alone; hence
         // the mode is switched on together with the profile.
         o.Profile = "dev";
         o.SharedConfigState = SharedConfigState::SharedConfigEnable;
       },
       "region= creds=EnvConfigCredentials:EA"},
      {"credential source of another kind", {{"SORVANE_PROFILE", "dev"}, {"SORVANE_SDK_LOAD_CONFIG", "1"}},
       "[profile dev]\ncredential_source = Ec2InstanceMetadata\n", "-", nullptr,
       "SharedConfigErr: credential_source must be Environment"},
      {"source profile", {{"SORVANE_PROFILE", "a"}, {"SORVANE_SDK_LOAD_CONFIG", "1"}},
       "[profile a]\nsource_profile = b\n[profile b]\nsorvane_access_key_id = BA\nsorvane_secret_access_key = BS\n", "-",
       nullptr, "region= creds=SharedConfigCredentials: ~/.sorvane/config:BA"},
      {"bad environment value", {{"SORVANE_S3_USE_ARN_REGION", "yes"}}, "-", "-", nullptr,
       "failed to load environment config, invalid value for environment variable, SORVANE_S3_USE_ARN_REGION=yes"},
      {"bad environment value, mode forced on", {{"SORVANE_S3_USE_ARN_REGION", "yes"}}, "-", "-",
       [](Options& o) { o.SharedConfigState = SharedConfigState::SharedConfigEnable; },
       "failed to load shared config, invalid value for environment variable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so the variables of one case are gone before the next, also when
    // the case ends early through continue.
    fake::TempHome scope;  // restores the variables below
    // HOME must name the directory Write uses and not the one of scope, or the session would find
    // none of the files.
    scope.Set("HOME", home_.path());
    // A case with "-" writes no file, so one left by the case before would still be read. Removing
    // a file that does not exist is no error here.
    std::filesystem::remove(home_.File(".sorvane/config"));
    std::filesystem::remove(home_.File(".sorvane/credentials"));
    Write(".sorvane/config", c.config);
    Write(".sorvane/credentials", c.credentials);
    for (const auto& [k, v] : c.env) scope.Set(k, v);
    Options opts;
    if (c.opts) c.opts(opts);
    auto [s, err] = NewSessionWithOptions(opts);
    // One expected text serves both outcomes. An unexpected error fails because its text does not
    // start with "region=", and a missing error fails further down because the dump does not equal
    // the error text.
    if (err) {
      EXPECT_THAT(Replace(err->ErrorText(), home_.path(), "~"), ::testing::StartsWith(c.want));
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Dump(*s), c.want);
  }
}

// A profile that does not exist does not stop the creation of the session. The failure comes when
// the credentials are asked for, and with verbose errors on it must give the reasons of both the
// environment and the shared file.
TEST_F(SessionTest, FailingChainNamesTheProfile) {
  home_.Set("SORVANE_PROFILE", "gone");
  sorvane::Config cfg;
  cfg.WithCredentialsChainVerboseErrors(true);
  auto [s, err] = NewSession({&cfg});
  ASSERT_EQ(err, nullptr) << err->ErrorText();
  auto got = s->Config->Credentials->Get();
  ASSERT_NE(got.error, nullptr);
  EXPECT_THAT(got.error->ErrorText(), HasSubstr("EnvAccessKeyNotFound: failed to find credentials in the environment."));
  EXPECT_THAT(got.error->ErrorText(), HasSubstr("SharedCredsLoad: failed to load profile, gone."));
}

// Builds three sessions: the first takes the values of the environment, the second those of the
// caller against the same environment, and the third has neither and shows the defaults.
TEST_F(SessionTest, MergedMembers) {
  home_.Set("SORVANE_S3_US_EAST_1_REGIONAL_ENDPOINT", "regional");
  home_.Set("SORVANE_ENABLE_ENDPOINT_DISCOVERY", "true");
  home_.Set("SORVANE_S3_USE_ARN_REGION", "true");
  {
    auto [s, err] = NewSession();
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(s->Config->S3UsEast1RegionalEndpoint, endpoints::S3UsEast1RegionalEndpoint::kRegional);
    EXPECT_EQ(s->Config->EnableEndpointDiscovery, true);
    EXPECT_EQ(s->Config->S3UseARNRegion, true);
  }
  sorvane::Config caller;
  // Each value is the opposite of the one in the environment, so a caller's setting that is
  // ignored shows up. The two false values also tell a member set to false from one that is not
  // set.
  caller.WithS3UsEast1RegionalEndpoint(endpoints::S3UsEast1RegionalEndpoint::kLegacy)
      .WithEndpointDiscovery(false)
      .WithS3UseARNRegion(false);
  auto [s, err] = NewSession({&caller});
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(s->Config->S3UsEast1RegionalEndpoint, endpoints::S3UsEast1RegionalEndpoint::kLegacy);
  EXPECT_EQ(s->Config->EnableEndpointDiscovery, false);
  EXPECT_EQ(s->Config->S3UseARNRegion, false);
  // Removes the three variables set at the start of this test, which SetUp had cleared before they
  // were set.
  fake::TempHome scope;
  for (const char* v : kAllVars) scope.Set(v, std::nullopt);
  auto [plain, perr] = NewSession();
  ASSERT_EQ(perr, nullptr);
  EXPECT_EQ(plain->Config->S3UsEast1RegionalEndpoint, endpoints::S3UsEast1RegionalEndpoint::kLegacy)
      << "legacy when nothing says otherwise";
  EXPECT_EQ(plain->Config->S3UseARNRegion, false);
}

// Records what it is asked; answers with a fixed result.
class RecordingResolver : public endpoints::Resolver {
 public:
  endpoints::Resolution EndpointFor(std::string_view service, std::string_view region,
                                    const endpoints::Setters& setters) const override {
    // The setters are applied to fresh options, which makes visible what the session asked of the
    // resolver.
    endpoints::Options o;
    o.Set(setters);
    // Writes the call as one line, with a word for each flag that is on, such as "s3@r resolved=
    // unknown-ok http" for the region r with SSL disabled.
    calls.push_back(std::string(service) + "@" + std::string(region) + " resolved=" + o.ResolvedRegion +
                    (o.ResolveUnknownService ? " unknown-ok" : "") + (o.LogDeprecated ? " deprecated" : "") +
                    (o.DisableSSL ? " http" : ""));
    return answer;
  }
  // Open to the tests, which put either an endpoint or an error into it before the session uses
  // the resolver.
  endpoints::Resolution answer;
  // Mutable because EndpointFor is const and still has to record the call.
  mutable std::vector<std::string> calls;
};

TEST_F(SessionTest, ClientConfigEndpoints) {
  auto resolver = std::make_shared<RecordingResolver>();
  // Set by position: URL, partition, signing region, signing name, whether that name is derived,
  // and signing method. The wanted texts below list the same values in another order.
  resolver->answer.endpoint = {"https://s3.example", "part", "sign-region", "s3-sign", true, "v4"};
  // With an endpoint given, the resolver is not asked: the region itself becomes the signing
  // region, partition and signing name stay empty, and a missing scheme is added, https or, with
  // SSL disabled, http. Without one, these values come from the resolver's answer. In both cases a
  // region with a fips mark also yields the region without it, as "fips-us-east-1" gives
  // "us-east-1".
  const struct {
    const char* name;
    std::function<void(sorvane::Config&)> cfg;
    std::string service;
    std::string want;  // endpoint|signing region|partition|signing name|derived|resolved region
    std::string call;  // what the resolver was asked; empty: not asked
  } cases[] = {
      {"host and port get https", [](auto& c) { c.WithEndpoint("127.0.0.1:4568").WithRegion("us-south"); }, "nosuch",
       "https://127.0.0.1:4568|us-south|||0|", ""},
      {"ssl disabled", [](auto& c) { c.WithEndpoint("h:1").WithRegion("r").WithDisableSSL(true); }, "s3",
       "http://h:1|r|||0|", ""},
      {"scheme kept", [](auto& c) { c.WithEndpoint("http://h:1").WithRegion("fips-us-east-1"); }, "s3",
       "http://h:1|fips-us-east-1|||0|us-east-1", ""},
      {"resolver", [](auto& c) { c.WithRegion("us-east-1-fips").WithLogLevel(sorvane::LogLevelDebugDeprecated); }, "s3",
       "https://s3.example|sign-region|part|s3-sign|1|us-east-1", "s3@us-east-1-fips resolved=us-east-1 unknown-ok deprecated"},
      {"resolver without ssl", [](auto& c) { c.WithRegion("r").WithDisableSSL(true).WithLogLevel(sorvane::LogLevelDebug); },
       "s3", "https://s3.example|sign-region|part|s3-sign|1|", "s3@r resolved= unknown-ok http"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resolver->calls.clear();
    sorvane::Config cfg;
    cfg.WithEndpointResolver(resolver).WithCredentials(credentials::NewStaticCredentials("A", "S", ""));
    c.cfg(cfg);
    auto [s, err] = NewSession({&cfg});
    ASSERT_EQ(err, nullptr) << err->ErrorText();
    client::Config cc = s->ClientConfig(c.service);
    // Joined into one text so that a single comparison covers all six members and a failure shows
    // them side by side.
    EXPECT_EQ(cc.Endpoint + "|" + cc.SigningRegion + "|" + cc.PartitionID + "|" + cc.SigningName + "|" +
                  (cc.SigningNameDerived ? "1" : "0") + "|" + cc.ResolvedRegion,
              c.want);
    EXPECT_EQ(resolver->calls.empty() ? "" : resolver->calls[0], c.call);
    // Emptied again, so that the next check speaks of the second configuration alone.
    resolver->calls.clear();
    client::Config nr = s->ClientConfigNoResolveEndpoint();
    EXPECT_TRUE(resolver->calls.empty());
    EXPECT_EQ(nr.PartitionID, "");
    // An empty call text marks the cases with an endpoint of their own, which this variant keeps.
    // Where the resolver would have been needed, endpoint and signing region stay empty.
    EXPECT_EQ(nr.Endpoint, c.call.empty() ? cc.Endpoint : "");
    EXPECT_EQ(nr.SigningRegion, c.call.empty() ? cc.SigningRegion : "");
  }
}

// The result is the region without its fips mark, wherever the mark stands: at the start, at the
// end, or inside as in "us-fips-east-1". A region without a mark gives an empty text and not the
// region itself, so empty means that nothing had to be changed.
TEST(NormalizeRegion, FipsMarks) {
  const std::pair<const char*, const char*> cases[] = {
      {"fips-us-east-1", "us-east-1"}, {"us-east-1-fips", "us-east-1"}, {"us-east-1", ""},
      {"us-fips-east-1", "us-east-1"}, {"", ""},
  };
  for (auto [in, want] : cases) {
    sorvane::Config c;
    c.WithRegion(in);
    EXPECT_EQ(normalizeRegion(c), want) << in;
  }
}

// Counts repeated entries, since the test below must tell one validator from two.
size_t CountNamed(const request::HandlerList& l, std::string_view name) {
  size_t n = 0;
  for (const auto& x : l.Names()) n += x == name;
  return n;
}

// The given list holds the parameter validator twice, around the endpoint validator. Whatever the
// list, the session must end up with exactly one, in the last place, or with none when validation
// is disabled, and the endpoint validator must stay.
TEST_F(SessionTest, ParameterValidationHandler) {
  request::Handlers given;
  given.Validate.PushBackNamed(corehandlers::ValidateParametersHandler());
  given.Validate.PushBackNamed(corehandlers::ValidateEndpointHandler());
  given.Validate.PushBackNamed(corehandlers::ValidateParametersHandler());
  // Runs through the three states of the setting, each with the given and the default lists, six
  // sessions in all. Unset must act like false, which leaves validation on.
  for (auto disable : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    for (bool own_lists : {true, false}) {
      SCOPED_TRACE(std::string(own_lists ? "given lists" : "default lists") + " disable=" +
                   (disable ? std::to_string(*disable) : "unset"));
      Options o;
      // Assigns a copy, so the check after the loops can show that the caller's own lists still
      // hold both entries.
      if (own_lists) o.Handlers = given;
      o.Config.DisableParamValidation = disable;
      auto [s, err] = NewSessionWithOptions(o);
      ASSERT_EQ(err, nullptr);
      const auto names = s->Handlers.Validate.Names();
      const bool on = !disable.value_or(false);
      EXPECT_EQ(CountNamed(s->Handlers.Validate, corehandlers::kValidateParametersHandler), on ? 1u : 0u);
      if (on) {
        // Validation must come after every other handler of the list, although the given list also
        // had one at its front.
        EXPECT_EQ(names.back(), corehandlers::kValidateParametersHandler);
      }
      EXPECT_EQ(CountNamed(s->Handlers.Validate, corehandlers::kValidateEndpointHandler), 1u);
      // A copy that switches validation off drops it; the session keeps its own.
      sorvane::Config off;
      off.WithDisableParamValidation(true);
      // The copy starts from a session that may still validate, so this shows that the setting is
      // applied again to the copied handlers.
      EXPECT_EQ(CountNamed(s->Copy({&off})->Handlers.Validate, corehandlers::kValidateParametersHandler), 0u);
      EXPECT_EQ(CountNamed(s->Handlers.Validate, corehandlers::kValidateParametersHandler), on ? 1u : 0u);
    }
  }
  EXPECT_EQ(CountNamed(given.Validate, corehandlers::kValidateParametersHandler), 2u) << "the caller's lists untouched";
}

// The path is used literally and holds no placeholders, so the request needs no input record.
std::shared_ptr<request::Operation> Get(std::string path) {
  auto op = std::make_shared<request::Operation>();
  op->Name = "GetObject";
  op->HTTPMethod = "GET";
  op->HTTPPath = std::move(path);
  return op;
}

// A request through a client built from the client configuration, as a service client does.
sorvaneerr::ErrorRef Send(const client::Config& cc, std::string endpoint = "") {
  client::ClientInfo info;
  info.ServiceName = "s3";
  // An endpoint passed by the test replaces the one of the configuration; the resolution failure
  // test uses this to give the client an address although none was resolved.
  info.Endpoint = endpoint.empty() ? cc.Endpoint : endpoint;
  info.SigningRegion = cc.SigningRegion;
  auto c = client::New(*cc.Config, info, cc.Handlers);
  // Both records are empty, so what is exercised is the handlers and the transport, not the
  // encoding of an operation.
  auto r = c->NewRequest(Get("/ok"), {}, {});
  return r->Send();
}

// ClientConfig cannot return an error, so a failed resolution must surface when a request is sent.
// The client configuration has an empty endpoint, and each request made from it ends with the
// resolver's error.
TEST_F(SessionTest, ResolutionFailureFailsEveryRequest) {
  auto resolver = std::make_shared<RecordingResolver>();
  resolver->answer.error = sorvaneerr::New("UnknownEndpointError", "could not resolve endpoint", nullptr);
  sorvane::Config cfg;
  cfg.WithEndpointResolver(resolver).WithRegion("nowhere").WithMaxRetries(0).WithCredentials(
      credentials::AnonymousCredentials());
  auto [s, err] = NewSession({&cfg});
  ASSERT_EQ(err, nullptr);
  // Taken before ClientConfig runs, to show afterwards that whatever makes the requests fail was
  // added to the client's handlers and not to the session's.
  const auto session_validate = s->Handlers.Validate.Names();
  client::Config cc = s->ClientConfig("s3");
  EXPECT_EQ(cc.Endpoint, "");
  EXPECT_EQ(s->Handlers.Validate.Names(), session_validate) << "the session itself is not changed";
  // Sent twice, because the failure must last and not be used up by the first request.
  for (int i = 0; i < 2; ++i) {
    auto e = Send(cc);
    ASSERT_NE(e, nullptr);
    // Compares the error references, so the resolver's own error must come back without being
    // wrapped in another.
    EXPECT_EQ(e, resolver->answer.error) << e->ErrorText();
  }
  // Forgets earlier requests, so the count below proves that exactly this one reached the
  // platform.
  platform_->Clear();
  EXPECT_EQ(Send(cc, platform_->http_url()), nullptr) << "a client that has its own endpoint is not stopped";
  EXPECT_EQ(platform_->Requests("GET", "/ok").size(), 1u);
}

// ---- trust and client certificates ----

class SessionTLS : public SessionTest {
 protected:
  // Returns the full path, so that the case tables can write a file in the middle of an
  // expression. The stream is closed before the return, and the content is complete when a session
  // opens it.
  std::string File(const std::string& name, const std::string& text) {
    std::ofstream(home_.File(name)) << text;
    return home_.File(name);
  }
};

// Stands for a transport that cannot take certificates. The creation of the session must fail
// before RoundTrip is reached, and one expected error text contains the full name of this type, so
// renaming or moving the class changes that text too.
class OtherTransport : public core::Transport {
 public:
  Result<core::HttpResponse> RoundTrip(core::HttpRequest&) override { return std::unexpected(Error("not used")); }
};

// Separates two kinds of failure. Certificates that cannot be opened, parsed, paired or installed
// stop the creation of the session, while a readable but unsuitable trust, or a client certificate
// that is required but absent, lets the session be created and fails the request.
TEST_F(SessionTLS, CertificatesOnTheSessionTransport) {
  const std::string ca = platform_->ca_pem(), cert = platform_->client_cert_pem(), key = platform_->client_key_pem();
  const std::string ca_file = File("ca.pem", ca), cert_file = File("cert.pem", cert), key_file = File("key.pem", key);
  // No file is written at this path. It serves the cases that must fail to open it, and also the
  // one where a stream wins, which would fail if the file were opened.
  const std::string missing = home_.File("missing.pem");
  const std::string https = platform_->https_url(), client_cert = platform_->client_cert_url(),
                    self_signed = platform_->self_signed_url();
  struct Case {
    const char* name;
    Vars env;
    std::function<void(Options&)> opts;
    std::string url;
    std::string creation_error;  // start of the error text; empty: created
    // The cases that end in a creation error leave this at its default, since they never come to a
    // request.
    bool sends = true;           // the request succeeds
  };
  const Case cases[] = {
      {"right authority by stream", {}, [&](Options& o) { o.CustomCABundle = Text(ca); }, https, "", true},
      {"right authority by variable", {{"SORVANE_CA_BUNDLE", ca_file}}, nullptr, https, "", true},
      {"wrong authority", {}, [&](Options& o) { o.CustomCABundle = Text(ca); }, self_signed, "", false},
      {"an unrelated certificate is the only trust", {}, [&](Options& o) { o.CustomCABundle = Text(cert); }, https, "",
       false},
      {"stream wins, the file is not opened", {{"SORVANE_CA_BUNDLE", missing}},
       [&](Options& o) { o.CustomCABundle = Text(ca); }, https, "", true},
      {"bundle from the profile", {{"SORVANE_SDK_LOAD_CONFIG", "1"}, {"SORVANE_CONFIG_FILE", File("cfg", "[default]\nca_bundle = " + ca_file + "\n")}},
       nullptr, https, "", true},
      {"client certificate required and given",
       {{"SORVANE_CLIENT_TLS_CERT", cert_file}, {"SORVANE_CLIENT_TLS_KEY", key_file}, {"SORVANE_CA_BUNDLE", ca_file}},
       nullptr, client_cert, "", true},
      {"client certificate by streams", {},
       [&](Options& o) {
         // The caller passes all three as streams, and no variable or file takes part.
         o.CustomCABundle = Text(ca);
         o.ClientTLSCert = Text(cert);
         o.ClientTLSKey = Text(key);
       },
       client_cert, "", true},
      {"client certificate required, none given", {}, [&](Options& o) { o.CustomCABundle = Text(ca); }, client_cert, "",
       false},
      {"certificate without key", {{"SORVANE_CLIENT_TLS_CERT", cert_file}}, nullptr, client_cert,
       "LoadClientTLSCertError: client TLS cert(true) and key(false) must both be provided"},
      {"key without certificate", {}, [&](Options& o) { o.ClientTLSKey = Text(key); }, client_cert,
       "LoadClientTLSCertError: client TLS cert(false) and key(true) must both be provided"},
      {"bundle file missing", {{"SORVANE_CA_BUNDLE", missing}}, nullptr, https,
       "LoadCustomCABundleError: failed to open custom CA bundle PEM file\ncaused by: "},
      {"key file missing", {{"SORVANE_CLIENT_TLS_CERT", cert_file}, {"SORVANE_CLIENT_TLS_KEY", missing}}, nullptr, https,
       "LoadClientTLSCertError: failed to open custom client TLS key file\ncaused by: "},
      {"bundle without a certificate", {}, [&](Options& o) { o.CustomCABundle = Text(key + "junk\n"); }, https,
       "LoadCustomCABundleError: failed to load custom CA bundle PEM file"},
      {"certificate and key not a pair", {},
       [&](Options& o) {
         o.ClientTLSCert = Text(cert);
         // The certificate is passed in place of the key, so each text is readable PEM, but the
         // second holds no private key.
         o.ClientTLSKey = Text(cert);
       },
       https, "LoadClientTLSCertError: unable to load x509 key pair from client cert\ncaused by: "},
      {"bundle on a transport of another kind", {},
       [&](Options& o) {
         o.Config.WithHTTPClient(std::make_shared<core::HttpClient>(std::make_shared<OtherTransport>()));
         o.CustomCABundle = Text(ca);
       },
       https,
       "LoadCustomCABundleError: unable to load custom CA bundle, HTTPClient's transport unsupported type\n"
       "caused by: unsupported transport, tessel::objstore::session::(anonymous namespace)::OtherTransport"},
      {"certificate on a transport of another kind", {},
       [&](Options& o) {
         o.Config.WithHTTPClient(std::make_shared<core::HttpClient>(std::make_shared<OtherTransport>()));
         o.ClientTLSCert = Text(cert);
         o.ClientTLSKey = Text(key);
       },
       https, "LoadClientTLSCertError: unable to get usable HTTP transport from client\ncaused by: unsupported transport"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempHome scope;
    // As the certificate files are named by full paths, this matters for the shared files, which
    // must be looked for below the test's own home.
    scope.Set("HOME", home_.path());
    for (const auto& [k, v] : c.env) scope.Set(k, v);
    Options o;
    // Anonymous credentials keep the credential sources out of these cases, and without retries a
    // refused handshake ends the request at once.
    o.Config.WithRegion("us-south").WithEndpoint(c.url).WithMaxRetries(0).WithCredentials(
        credentials::AnonymousCredentials());
    // Runs after the common settings, so a case can add to them or replace them, as those with
    // another transport do.
    if (c.opts) c.opts(o);
    auto [s, err] = NewSessionWithOptions(o);
    if (!c.creation_error.empty()) {
      ASSERT_NE(err, nullptr);
      // Compares the start alone, because some of the texts go on with a cause that the
      // expectation leaves open.
      EXPECT_THAT(err->ErrorText(), ::testing::StartsWith(c.creation_error));
      continue;
    }
    ASSERT_EQ(err, nullptr) << err->ErrorText();
    auto e = Send(s->ClientConfig("s3"));
    // A wrong authority shows in the handshake, so for such cases the session above must still
    // have been created without an error.
    EXPECT_EQ(e == nullptr, c.sends) << (e ? e->ErrorText() : "sent");
  }
}

// Every PEM file the environment or the profile names is read under the bound of every file the
// program reads whole: exactly the bound is taken, one byte more is refused naming the file and
// what named it, a device ends at the bound; a stream the caller set is held to the same bound.
TEST_F(SessionTLS, PemFilesUnderTheFileBound) {
  // The file settings are shared by the whole process. The destructor puts them back on every way
  // out of the test, also when an ASSERT returns early.
  struct Restore {
    lib::files::Settings saved = lib::files::GetSettings();
    ~Restore() { lib::files::SetSettings(saved); }
  } restore;
  // The limit in force before the test. The device cases run under it: /dev/zero never ends, so
  // reading it can stop at the limit alone.
  const uint64_t every_file = restore.saved.max_file_bytes;
  const std::string ca = platform_->ca_pem(), cert = platform_->client_cert_pem(), key = platform_->client_key_pem();
  // Large enough for each of the three PEM texts, with at least 16 bytes to fill. If the longest
  // had 1200 bytes, the bound would be 1216, the files at the bound would hold exactly 1216 bytes
  // and those past it 1217.
  const uint64_t bound = std::max({ca.size(), cert.size(), key.size()}) + 16;
  // Newlines after the last PEM block do not change what is read from it, so the padded file still
  // holds the same certificate or key. The size must not be below that of the text, which resize
  // would then cut off.
  auto pad = [](std::string pem, uint64_t size) {
    pem.resize(size, '\n');
    return pem;
  };
  const std::string ca_at = File("ca-at.pem", pad(ca, bound)), ca_over = File("ca-over.pem", pad(ca, bound + 1));
  const std::string cert_at = File("cert-at.pem", pad(cert, bound)), key_at = File("key-at.pem", pad(key, bound));
  const std::string key_over = File("key-over.pem", pad(key, bound + 1));
  const std::string profile_at = File("cfg-at", "[default]\nca_bundle = " + ca_at + "\n");
  const std::string profile_over = File("cfg-over", "[default]\nca_bundle = " + ca_over + "\n");
  const std::string profile_device = File("cfg-device", "[default]\nca_bundle = /dev/zero\n");
  // The limit appears twice in the message, and the path is replaced by a description when the
  // content came from a stream.
  auto too_large = [](const std::string& path, uint64_t limit) {
    return "read " + path + ": file too large (more than " + std::to_string(limit) + " bytes; at most " +
           std::to_string(limit) + " bytes are read)";
  };
  // Ends just before the name of the source. The cases add either the variable or the profile with
  // its config file, and then the text from too_large.
  const std::string bundle_failed =
      "LoadCustomCABundleError: failed to read custom CA bundle PEM file\ncaused by: the custom CA bundle PEM file named by ";
  const std::string key_failed =
      "LoadClientTLSCertError: unable to get read client TLS key file\ncaused by: the custom client TLS key file named by ";
  const std::string https = platform_->https_url(), client_cert = platform_->client_cert_url();
  // Both variables are needed: the first switches on the mode in which the config file is read,
  // the second says which file that is.
  auto shared = [](const std::string& file) -> Vars { return {{"SORVANE_SDK_LOAD_CONFIG", "1"}, {"SORVANE_CONFIG_FILE", file}}; };
  struct Case {
    const char* name;
    Vars env;
    std::function<void(Options&)> opts;
    // The limit set for this case: the small one, or the one saved at the start for the devices.
    uint64_t bound;
    std::string url;
    std::string error;  // the whole text; empty: created, and the request succeeds
  };
  const Case cases[] = {
      {"bundle at the bound, by variable", {{"SORVANE_CA_BUNDLE", ca_at}}, nullptr, bound, https, ""},
      {"bundle past the bound, by variable", {{"SORVANE_CA_BUNDLE", ca_over}}, nullptr, bound, https,
       bundle_failed + "SORVANE_CA_BUNDLE: " + too_large(ca_over, bound)},
      {"bundle from a device, by variable", {{"SORVANE_CA_BUNDLE", "/dev/zero"}}, nullptr, every_file, https,
       bundle_failed + "SORVANE_CA_BUNDLE: " + too_large("/dev/zero", every_file)},
      {"bundle at the bound, by the profile", shared(profile_at), nullptr, bound, https, ""},
      {"bundle past the bound, by the profile", shared(profile_over), nullptr, bound, https,
       bundle_failed + "ca_bundle of profile default in " + profile_over + ": " + too_large(ca_over, bound)},
      {"bundle from a device, by the profile", shared(profile_device), nullptr, every_file, https,
       bundle_failed + "ca_bundle of profile default in " + profile_device + ": " + too_large("/dev/zero", every_file)},
      {"certificate and key at the bound",
       {{"SORVANE_CLIENT_TLS_CERT", cert_at}, {"SORVANE_CLIENT_TLS_KEY", key_at}, {"SORVANE_CA_BUNDLE", ca_at}}, nullptr,
       bound, client_cert, ""},
      {"key past the bound",
       {{"SORVANE_CLIENT_TLS_CERT", cert_at}, {"SORVANE_CLIENT_TLS_KEY", key_over}, {"SORVANE_CA_BUNDLE", ca_at}},
       nullptr, bound, client_cert, key_failed + "SORVANE_CLIENT_TLS_KEY: " + too_large(key_over, bound)},
      {"key from a device", {{"SORVANE_CLIENT_TLS_CERT", cert_at}, {"SORVANE_CLIENT_TLS_KEY", "/dev/zero"}}, nullptr,
       every_file, https, key_failed + "SORVANE_CLIENT_TLS_KEY: " + too_large("/dev/zero", every_file)},
      {"the caller's stream at the bound", {}, [&](Options& o) { o.CustomCABundle = Text(pad(ca, bound)); }, bound,
       https, ""},
      {"the caller's stream past the bound", {}, [&](Options& o) { o.CustomCABundle = Text(pad(ca, bound + 1)); },
       bound, https,
       "LoadCustomCABundleError: failed to read custom CA bundle PEM file\ncaused by: " +
           too_large("custom CA bundle PEM", bound)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the saved settings, so the cases differ in the size limit and in nothing else,
    // and no case inherits the limit of the one before.
    lib::files::Settings limited = restore.saved;
    limited.max_file_bytes = c.bound;
    // Must be in force before the session is created, since the PEM texts are read during the
    // creation.
    lib::files::SetSettings(limited);
    fake::TempHome scope;
    scope.Set("HOME", home_.path());
    for (const auto& [k, v] : c.env) scope.Set(k, v);
    Options o;
    o.Config.WithRegion("us-south").WithEndpoint(c.url).WithMaxRetries(0).WithCredentials(
        credentials::AnonymousCredentials());
    if (c.opts) c.opts(o);
    auto [s, err] = NewSessionWithOptions(o);
    if (!c.error.empty()) {
      ASSERT_NE(err, nullptr);
      // Compares the whole text, unlike the test above, because here the source that named the
      // file and the limit at its end are what matters.
      EXPECT_EQ(err->ErrorText(), c.error);
      continue;
    }
    ASSERT_EQ(err, nullptr) << err->ErrorText();
    auto e = Send(s->ClientConfig("s3"));
    EXPECT_EQ(e, nullptr) << e->ErrorText();
  }
}

// Installing a CA bundle must give the session a client and transport of its own. Otherwise the
// trust of one session would spread to all other users of the same client. The test goes through a
// client given by the caller, the default client of the process, and a session without
// certificates.
TEST_F(SessionTLS, SharedClientNeverChanged) {
  const std::string ca = platform_->ca_pem();
  core::TransportSettings shared_settings;
  // This number and the timeout below are values to be recognised again on the session's own
  // client, which shows that they were carried over.
  shared_settings.max_idle_connections = 7;
  auto shared = std::make_shared<core::HttpClient>(std::make_shared<core::CurlTransport>(shared_settings),
                                                   std::chrono::milliseconds(12345));
  // Kept to show later that the shared client still points to the very same transport, and not to
  // an equal one.
  auto shared_transport = shared->transport;
  Options o;
  o.Config.WithHTTPClient(shared).WithRegion("us-south").WithEndpoint(platform_->https_url()).WithMaxRetries(0)
      .WithCredentials(credentials::AnonymousCredentials());
  o.CustomCABundle = Text(ca);
  auto [s, err] = NewSessionWithOptions(o);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(shared->transport, shared_transport);
  // An unchanged pointer is not enough, since the transport behind it could have been altered; its
  // settings must still hold no bundle.
  EXPECT_EQ(shared->curl_transport()->settings().ca_pem, "");
  ASSERT_NE(s->Config->HTTPClient, shared);
  auto* own = s->Config->HTTPClient->curl_transport();
  ASSERT_NE(own, nullptr);
  EXPECT_THAT(own->settings().ca_pem, HasSubstr("BEGIN CERTIFICATE"));
  EXPECT_EQ(own->settings().max_idle_connections, 7) << "made from the shared transport's settings";
  EXPECT_EQ(s->Config->HTTPClient->timeout, std::chrono::milliseconds(12345));
  // The new transport also has to work: the platform's https address is reached with the bundle
  // installed on it.
  EXPECT_EQ(Send(s->ClientConfig("s3")), nullptr);

  // The process-wide default client is not changed either.
  const auto before = sorvane::DefaultHTTPClient()->transport;
  // No client is set here, so the session starts from the default one and must leave it as it was.
  Options d;
  d.CustomCABundle = Text(ca);
  auto [s2, err2] = NewSessionWithOptions(d);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(sorvane::DefaultHTTPClient()->transport, before);
  EXPECT_EQ(sorvane::DefaultHTTPClient()->curl_transport()->settings().ca_pem, "");
  EXPECT_NE(s2->Config->HTTPClient, sorvane::DefaultHTTPClient());

  // Without a certificate to install, the caller's client is used as it is.
  Options plain;
  plain.Config.WithHTTPClient(shared);
  auto [s3, err3] = NewSessionWithOptions(plain);
  ASSERT_EQ(err3, nullptr);
  // Compares the pointers: the session must share the caller's client and not make an equal one.
  EXPECT_EQ(s3->Config->HTTPClient, shared);
}

}  // namespace
}  // namespace tessel::objstore::session
