#pragma once
// Shared set-up of the configuration model's tests: a temporary HOME, a test passphrase in a
// key file, a frozen clock, default settings and an empty property store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "sdk/config/config.h"
#include "sdk/config/seams.h"
#include "sdk/config/settings.h"

namespace tessel::sdk::config::testing {

inline constexpr int64_t kNow = 1700000000;
inline constexpr const char* kTestPassphrase = "test-passphrase-0001";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// aes256 texts differ on every write; tests compare them as a placeholder.
inline std::string MaskCiphers(const std::string& text) {
  static const std::string mark = "aes256: ";
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(mark, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out += mark + "<sealed>";
    pos = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", at + mark.size());
    if (pos == std::string::npos) pos = text.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::props::Clear();
    ResetConfigSettings();
    ConfigSettings s;
    s.clock = [] { return kNow; };
    SetConfigSettings(s);
    key_file_ = home_.File("key");
    WriteFile(key_file_, kTestPassphrase);
    home_.Set("TESSEL_ENCRYPTION_KEY_PATH", key_file_);
    EncryptionKey::ResetForTesting();
    SetHostLoginReader(nullptr);
    SetIamIntegrationProbe(nullptr);
    SetAuthenticatorFactory(nullptr);
  }
  void TearDown() override {
    lib::props::Clear();
    ResetConfigSettings();
    EncryptionKey::ResetForTesting();
    SetHostLoginReader(nullptr);
    SetIamIntegrationProbe(nullptr);
    SetAuthenticatorFactory(nullptr);
  }

  // Reads text written to a file in the temporary home.
  Result<Configuration> ReadText(const std::string& text, const std::string& name = "config") {
    const std::string path = home_.File(name);
    WriteFile(path, text);
    return ReadConfiguration(path);
  }

  fake::TempHome home_;
  std::string key_file_;
};

}  // namespace tessel::sdk::config::testing

namespace tessel::sdk::config::testing {

// A host login as a plug-in context would report it; remembers the home it was read under.
class FakeHostLogin : public HostLoginReader {
 public:
  HostLogin login;
  std::vector<std::string> homes_seen;  // DOVARODOZEZI_HOME at each read ("<unset>" when unset)

  HostLogin Read(std::string_view plugin_name) override {
    EXPECT_EQ(plugin_name, "tessel");
    homes_seen.push_back(lib::props::Lookup("DOVARODOZEZI_HOME").value_or("<unset>"));
    return login;
  }
};

inline std::shared_ptr<FakeHostLogin> InstallHostLogin(HostLogin login) {
  auto fake = std::make_shared<FakeHostLogin>();
  fake->login = std::move(login);
  SetHostLoginReader(fake);
  return fake;
}

}  // namespace tessel::sdk::config::testing
