#pragma once
// Public-cloud hosts of the machine-learning service, as settings so tests can replace them.
// "{location}" in a template stands for the host label of the region.
#include <memory>
#include <string>

namespace tessel::sdk::common {

struct KestrelSettings {
  // A platform URL that contains this host is the public cloud's test platform.
  std::string test_platform_api_host = "api.test.cindral.cloud";
  // The machine-learning URL of the test platform.
  std::string test_platform_url = "https://us-south.kestrel.test.cindral.cloud";
  std::string production_template = "https://{location}.kestrel.cindral.cloud";
  std::string test_template = "https://{location}.kestrel.test.cindral.cloud";
  // Host label of the development-operations instance on the staging cloud.
  std::string devops_label = "devops";
};

std::shared_ptr<const KestrelSettings> GetKestrelSettings();
void SetKestrelSettings(KestrelSettings settings);

}  // namespace tessel::sdk::common
