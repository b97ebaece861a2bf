// What a session reads from the environment and from the shared files: the variables' rules,
// profile lookup across the two files, source profiles, and the failures.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fakeplatform/test_env.h"
#include "objstore/sorvane/session/shared_config.h"

namespace tessel::objstore::session {
namespace {

using Vars = std::vector<std::pair<std::string, std::optional<std::string>>>;

const char* const kAllVars[] = {
    "SORVANE_SDK_LOAD_CONFIG", "SORVANE_ACCESS_KEY_ID", "SORVANE_ACCESS_KEY", "SORVANE_SECRET_ACCESS_KEY",
    "SORVANE_SECRET_KEY", "SORVANE_SESSION_TOKEN", "SORVANE_REGION", "SORVANE_DEFAULT_REGION", "SORVANE_PROFILE",
    "SORVANE_DEFAULT_PROFILE", "SORVANE_ENABLE_ENDPOINT_DISCOVERY", "SORVANE_SHARED_CREDENTIALS_FILE",
    "SORVANE_CONFIG_FILE", "SORVANE_CA_BUNDLE", "SORVANE_CLIENT_TLS_CERT", "SORVANE_CLIENT_TLS_KEY",
    "SORVANE_S3_US_EAST_1_REGIONAL_ENDPOINT", "SORVANE_S3_USE_ARN_REGION"};

std::string Dump(const envConfig& e) {
  std::string out = "shared=" + std::string(e.EnableSharedConfig ? "1" : "0");
  if (!e.Creds.AccessKeyID.empty())
    out += " creds=" + e.Creds.AccessKeyID + "/" + e.Creds.SecretAccessKey + "/" + e.Creds.SessionToken + "@" +
           e.Creds.ProviderName;
  if (!e.Region.empty()) out += " region=" + e.Region;
  if (!e.Profile.empty()) out += " profile=" + e.Profile;
  if (e.EnableEndpointDiscovery) out += std::string(" discovery=") + (*e.EnableEndpointDiscovery ? "1" : "0");
  if (!e.CustomCABundle.empty()) out += " ca=" + e.CustomCABundle;
  if (!e.ClientTLSCert.empty()) out += " cert=" + e.ClientTLSCert + "," + e.ClientTLSKey;
  if (e.S3UsEast1RegionalEndpoint != endpoints::S3UsEast1RegionalEndpoint::kUnset)
    out += " east1=" + std::to_string(static_cast<int>(e.S3UsEast1RegionalEndpoint));
  if (e.S3UseARNRegion) out += " arn=1";
  return out;
}

TEST(EnvConfig, Variables) {
  const struct {
    const char* name;
    Vars vars;
    std::string want;  // Dump, or the error text
  } cases[] = {
      {"nothing set", {}, "shared=0"},
      {"load config yes is off", {{"SORVANE_SDK_LOAD_CONFIG", "yes"}}, "shared=0"},
      {"load config 1", {{"SORVANE_SDK_LOAD_CONFIG", "1"}}, "shared=1"},
      {"load config t", {{"SORVANE_SDK_LOAD_CONFIG", "t"}}, "shared=1"},
      {"load config TRUE", {{"SORVANE_SDK_LOAD_CONFIG", "TRUE"}}, "shared=1"},
      {"load config True", {{"SORVANE_SDK_LOAD_CONFIG", "True"}}, "shared=1"},
      {"load config tRUE is off", {{"SORVANE_SDK_LOAD_CONFIG", "tRUE"}}, "shared=0"},
      {"key pair with token",
       {{"SORVANE_ACCESS_KEY", "A"}, {"SORVANE_SECRET_KEY", "S"}, {"SORVANE_SESSION_TOKEN", "T"}},
       "shared=0 creds=A/S/T@EnvConfigCredentials"},
      {"first name wins", {{"SORVANE_ACCESS_KEY_ID", "A1"}, {"SORVANE_ACCESS_KEY", "A2"}, {"SORVANE_SECRET_ACCESS_KEY", "S"}},
       "shared=0 creds=A1/S/@EnvConfigCredentials"},
      {"key without secret", {{"SORVANE_ACCESS_KEY_ID", "A"}, {"SORVANE_SESSION_TOKEN", "T"}}, "shared=0"},
      {"secret without key", {{"SORVANE_SECRET_ACCESS_KEY", "S"}}, "shared=0"},
      {"defaults ignored outside shared mode", {{"SORVANE_DEFAULT_REGION", "r2"}, {"SORVANE_DEFAULT_PROFILE", "p2"}},
       "shared=0"},
      {"defaults in shared mode",
       {{"SORVANE_SDK_LOAD_CONFIG", "1"}, {"SORVANE_DEFAULT_REGION", "r2"}, {"SORVANE_DEFAULT_PROFILE", "p2"}},
       "shared=1 region=r2 profile=p2"},
      {"first of region and profile",
       {{"SORVANE_SDK_LOAD_CONFIG", "1"}, {"SORVANE_REGION", "r1"}, {"SORVANE_DEFAULT_REGION", "r2"},
        {"SORVANE_PROFILE", "p1"}},
       "shared=1 region=r1 profile=p1"},
      {"empty counts as unset", {{"SORVANE_REGION", ""}, {"SORVANE_ACCESS_KEY_ID", ""}}, "shared=0"},
      {"discovery FALSE is on", {{"SORVANE_ENABLE_ENDPOINT_DISCOVERY", "FALSE"}}, "shared=0 discovery=1"},
      {"discovery false is off", {{"SORVANE_ENABLE_ENDPOINT_DISCOVERY", "false"}}, "shared=0 discovery=0"},
      {"trust and client certificate",
       {{"SORVANE_CA_BUNDLE", "/ca.pem"}, {"SORVANE_CLIENT_TLS_CERT", "/c.pem"}, {"SORVANE_CLIENT_TLS_KEY", "/k.pem"}},
       "shared=0 ca=/ca.pem cert=/c.pem,/k.pem"},
      {"us-east-1 in any case", {{"SORVANE_S3_US_EAST_1_REGIONAL_ENDPOINT", "Regional"}}, "shared=0 east1=2"},
      {"us-east-1 bad", {{"SORVANE_S3_US_EAST_1_REGIONAL_ENDPOINT", "bogus"}},
       "failed to load, SORVANE_S3_US_EAST_1_REGIONAL_ENDPOINT from env config, unable to resolve the value of "
       "S3UsEast1RegionalEndpoint for bogus"},
      {"ARN region TRUE", {{"SORVANE_S3_USE_ARN_REGION", "TRUE"}}, "shared=0 arn=1"},
      {"ARN region yes", {{"SORVANE_S3_USE_ARN_REGION", "yes"}},
       "invalid value for environment variable, SORVANE_S3_USE_ARN_REGION=yes, need true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempHome home;
    for (const char* v : kAllVars) home.Set(v, std::nullopt);
    for (const auto& [k, v] : c.vars) home.Set(k, v);
    auto [cfg, err] = loadEnvConfig();
    EXPECT_EQ(err ? err->ErrorText() : Dump(cfg), c.want);
    if (!err) {
      EXPECT_EQ(cfg.SharedCredentialsFile, home.File(".sorvane/credentials"));
      EXPECT_EQ(cfg.SharedConfigFile, home.File(".sorvane/config"));
    }
  }
  fake::TempHome home;
  home.Set("SORVANE_CONFIG_FILE", "/etc/c");
  EXPECT_EQ(envConfigLoad(true).first.SharedConfigFile, "/etc/c");
  EXPECT_TRUE(envConfigLoad(true).first.EnableSharedConfig) << "the session can force shared-config mode";
}

std::string Dump(const sharedConfig& s) {
  std::string out = "profile=" + s.Profile;
  if (!s.Creds.AccessKeyID.empty())
    out += " creds=" + s.Creds.AccessKeyID + "/" + s.Creds.SecretAccessKey + "/" + s.Creds.SessionToken + "@" +
           s.Creds.ProviderName.substr(s.Creds.ProviderName.rfind('/') + 1);
  if (!s.CredentialProcess.empty()) out += " process=" + s.CredentialProcess;
  if (!s.CredentialSource.empty()) out += " source=" + s.CredentialSource;
  if (!s.Region.empty()) out += " region=" + s.Region;
  if (!s.CustomCABundle.empty()) out += " ca=" + s.CustomCABundle;
  if (s.EnableEndpointDiscovery) out += std::string(" discovery=") + (*s.EnableEndpointDiscovery ? "1" : "0");
  if (s.S3UsEast1RegionalEndpoint != endpoints::S3UsEast1RegionalEndpoint::kUnset)
    out += " east1=" + std::to_string(static_cast<int>(s.S3UsEast1RegionalEndpoint));
  if (!s.SourceProfileName.empty()) out += " from=" + s.SourceProfileName;
  if (s.SourceProfile) out += " {" + Dump(*s.SourceProfile) + "}";
  return out;
}

TEST(SharedConfig, Profiles) {
  const struct {
    const char* name;
    std::string config, credentials;  // file texts; "-" for no file
    std::string profile;
    bool shared_mode;
    std::string want;  // Dump, or the error text ("$C" / "$K": the config / credentials path)
  } cases[] = {
      {"no files at all", "-", "-", "dev", true, "profile=dev"},
      {"missing credentials file", "[default]\nregion = r\n", "-", "", true, "profile=default region=r"},
      {"syntax error names the file", "[default]\n", "[broken\n", "", true,
       "SharedConfigLoadError: failed to load config file, $K\ncaused by: INIParseError: invalid state with ASTKind "},
      {"prefixed section in credentials", "-", "[profile dev]\nsorvane_access_key_id = A\nsorvane_secret_access_key = S\n",
       "dev", true, "profile=dev creds=A/S/@credentials"},
      {"exact section in config", "[dev]\nregion = r1\n", "-", "dev", true, "profile=dev region=r1"},
      {"exact name wins", "[profile dev]\nregion = prefixed\n[dev]\nregion = exact\n", "-", "dev", true,
       "profile=dev region=exact"},
      {"half a pair keeps the earlier file's",
       "[default]\nsorvane_access_key_id = CA\nsorvane_secret_access_key = CS\n", "[default]\nsorvane_access_key_id = K\n",
       "", true, "profile=default creds=CA/CS/@config"},
      {"credentials file applied last",
       "[default]\nsorvane_access_key_id = CA\nsorvane_secret_access_key = CS\nsorvane_session_token = CT\n",
       "[default]\nsorvane_access_key_id = KA\nsorvane_secret_access_key = KS\n", "", true,
       "profile=default creds=KA/KS/@credentials"},
      {"source profile with a process collides", "[a]\nsource_profile = b\ncredential_process = run\n[b]\n", "-", "a", true,
       "SharedConfigErr: only one credential type may be specified per profile: source profile, credential source, "
       "credential process, web identity token, or sso"},
      {"source profile drops own keys",
       "[a]\nsource_profile = b\nsorvane_access_key_id = AA\nsorvane_secret_access_key = AS\nregion = ra\n"
       "[b]\nsorvane_access_key_id = BA\nsorvane_secret_access_key = BS\n",
       "-", "a", true, "profile=a region=ra from=b {profile=b creds=BA/BS/@config}"},
      {"source profile in no file", "[a]\nsource_profile = gone\n", "-", "a", true,
       "SharedConfigProfileNotExistsError: failed to get profile, gone"},
      {"profile in no file", "[other]\n", "[other]\n", "dev", true, "SharedConfigProfileNotExistsError: failed to get profile, dev"},
      {"source profile cycle", "[a]\nsource_profile = b\n[b]\nsource_profile = a\n", "-", "a", true,
       "SharedConfigErr: source_profile of b leads back to profile a"},
      {"source profile naming itself", "[a]\nsource_profile = a\n", "-", "a", true,
       "SharedConfigErr: source_profile of a leads back to profile a"},
      {"outside shared mode",
       "[p]\nsource_profile = b\ncredential_source = Environment\nca_bundle = /ca\ns3_us_east_1_regional_endpoint = bad\n"
       "region = r\ncredential_process = run me\nsorvane_access_key_id = A\nsorvane_secret_access_key = S\n",
       "-", "p", false, "profile=p creds=A/S/@config process=run me region=r"},
      {"shared-mode keys",
       "[p]\ncredential_source = Environment\nca_bundle = /ca\ns3_us_east_1_regional_endpoint = LEGACY\n"
       "endpoint_discovery_enabled = TRUE\n",
       "-", "p", true, "profile=p source=Environment ca=/ca discovery=1 east1=1"},
      {"present empty source profile clears", "[p]\nsource_profile =\n\nregion = r\n", "-", "p", true, "profile=p region=r"},
      {"bad us-east-1 in a profile", "[p]\ns3_us_east_1_regional_endpoint = nope\n", "-", "p", true,
       "failed to load s3_us_east_1_regional_endpoint from shared config, $C, unable to resolve the value of "
       "S3UsEast1RegionalEndpoint for nope"},
      {"discovery not true", "[p]\nendpoint_discovery_enabled = yes\n", "-", "p", false, "profile=p discovery=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempHome home;
    const std::string config = home.File("config"), creds = home.File("credentials");
    if (c.config != "-") std::ofstream(config) << c.config;
    if (c.credentials != "-") std::ofstream(creds) << c.credentials;
    std::vector<std::string> files{config, creds};
    if (c.config == "-" && c.credentials == "-") files.clear();
    auto [cfg, err] = loadSharedConfig(c.profile, files, c.shared_mode);
    std::string want = c.want;
    for (auto [mark, path] : {std::pair<std::string, std::string>{"$C", config}, {"$K", creds}})
      if (auto at = want.find(mark); at != std::string::npos) want.replace(at, 2, path);
    if (err) {
      EXPECT_TRUE(err->ErrorText().starts_with(want)) << err->ErrorText();
      EXPECT_EQ(Dump(cfg), "profile=") << "an empty record on error";
    } else {
      EXPECT_EQ(Dump(cfg), want);
    }
  }
}

TEST(SharedConfig, NoHomeReadsNoDefaultFile) {
  fake::TempHome home;
  for (const char* v : kAllVars) home.Set(v, std::nullopt);
  // A configuration planted in the working directory must not be picked up as the default.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::create_directories(home.File("work/.sorvane"));
  std::ofstream(home.File("work/.sorvane/config")) << "[default]\ncredential_process = planted\n";
  std::ofstream(home.File("work/.sorvane/credentials")) << "[default]\ncredential_process = planted\n";
  std::filesystem::current_path(home.File("work"));
  home.Set("HOME", "");
  auto [env, env_err] = envConfigLoad(true);
  auto [cfg, err] = loadSharedConfig("", {env.SharedConfigFile, env.SharedCredentialsFile}, true);
  std::filesystem::current_path(cwd);
  ASSERT_EQ(env_err, nullptr);
  EXPECT_EQ(env.SharedConfigFile, "");
  EXPECT_EQ(env.SharedCredentialsFile, "");
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(cfg.CredentialProcess, "");
}

}  // namespace
}  // namespace tessel::objstore::session
