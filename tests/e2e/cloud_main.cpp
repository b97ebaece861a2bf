// The real program with settings an end-to-end test gives it, each only when its variable is
// set: the public cloud's domain, its studio endpoint and its identity-service token URLs taken
// from TESSEL_TEST_CLOUD_URL (the local platform at 127.0.0.1), so that a profile of the local
// platform is a public-cloud profile; the configuration files' lock wait from
// TESSEL_TEST_LOCK_WAIT_MS. Nothing else differs from src/main/main.cpp.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lib/files/files.h"
#include "lib/io/stdio.h"
#include "plugin/commands/root.h"
#include "plugin/frame.h"
#include "plugin/host_login.h"
#include "plugin/plugin.h"
#include "sdk/config/settings.h"
#include "utils/utils.h"

int main(int argc, char** argv) {
  tessel::lib::files::PrepareProcess();
  if (const char* url = std::getenv("TESSEL_TEST_CLOUD_URL"); url != nullptr && *url != '\0') {
    tessel::sdk::config::ConfigSettings s;
    s.public_cloud_domain = "127.0.0.1";
    s.studio_endpoint = url;
    s.studio_dev_endpoint = url;
    s.iam_token_url = std::string(url) + "/identity/token";
    s.iam_test_token_url = s.iam_token_url;
    tessel::sdk::config::SetConfigSettings(s);
  }
  if (const char* ms = std::getenv("TESSEL_TEST_LOCK_WAIT_MS"); ms != nullptr && *ms != '\0') {
    tessel::lib::files::Settings s = tessel::lib::files::GetSettings();
    s.lock_wait = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
    tessel::lib::files::SetSettings(s);
  }
  try {
    auto loads = std::make_shared<tessel::clisdk::configuration::StartLoads>();
    tessel::plugin::BindHostLocale(loads.get());
    tessel::plugin::InstallHostLoginReader(loads);
    tessel::plugin::commands::Init();
    tessel::plugin::Plugin plugin;
    tessel::plugin::frame::StartWithArgs(plugin, std::vector<std::string>(argv + 1, argv + argc), loads.get());
  } catch (const tessel::utils::ProcessExit& exit) {
    (void)tessel::lib::io::FlushOut();
    return exit.code == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    (void)tessel::lib::io::FlushOut();
    tessel::lib::io::Cerr() << "FAILED\n" << e.what() << "\n";
    return 1;
  }
  return tessel::lib::io::FlushOut() ? 0 : 1;
}
