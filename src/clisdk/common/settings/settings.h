#pragma once
// Settings of the host-CLI side: the built-in clients of the token requests, the instance
// metadata address, the legacy platform's community plug-in repository, the refresh time-out
// and the service host names of the endpoint table. One place, so tests can point everything
// at 127.0.0.1 and shorten the waits.
#include <chrono>
#include <string>
#include <vector>

namespace tessel::clisdk::settings {

// One row of the endpoint table: the service's host name under the cloud domain. With
// `first_label` set, the private parts go behind that label ("<first_label>.private...");
// otherwise in front of the host name.
struct ServiceHost {
  std::string service;
  std::string first_label;
  std::string host;
};

struct HostSettings {
  // Basic authorisation of the identity service's token requests.
  std::string iam_client_id = "hx";
  std::string iam_client_secret = "hx";
  // The legacy platform's public client (account service).
  std::string uaa_client_id = "lp";
  std::string uaa_client_secret;
  // Instance metadata service of virtual server instances (plain HTTP, link-local).
  std::string vpc_metadata_url = "http://169.254.169.254";
  // Preset plug-in repository of a new legacy configuration.
  std::string cf_community_repo_name = "CF-Community";
  std::string cf_community_repo_url = "https://plugins.community.example";
  // Whole-exchange limit of a token refresh.
  std::chrono::milliseconds token_refresh_timeout{30000};
  // The eight rows of the cloud service endpoint table.
  std::vector<ServiceHost> service_hosts = DefaultServiceHosts();

  static std::vector<ServiceHost> DefaultServiceHosts();
};

// A copy of the current settings.
HostSettings Get();
// Replaces the settings (start-up and tests).
void Set(HostSettings s);

}  // namespace tessel::clisdk::settings
