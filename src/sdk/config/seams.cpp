/*
 * Keeps three replaceable hooks in one process-wide record guarded by a mutex, and answers with a
 * built-in default when a hook is empty. Setters swap a hook under the lock. The probe and factory
 * calls copy their hook under the lock and run it after releasing it, while the host login reader
 * is handed out as a shared pointer that outlives a later replacement.
 */
#include "sdk/config/seams.h"

#include <mutex>

#include "core/auth/authenticator_factory.h"
#include "sdk/common/platform_iam_authenticator.h"

namespace tessel::sdk::config {
namespace {

// Answers an empty login: no endpoint, so a linked profile becomes public and no host-login
// profile is made up at start.
class NoHostLogin : public HostLoginReader {
 public:
  HostLogin Read(std::string_view) override { return {}; }
};

struct Seams {
  std::mutex mu;
  std::shared_ptr<HostLoginReader> host_login;
  IamIntegrationProbe probe;
  AuthenticatorFactory factory;
};

// Allocated once and never deleted, so the hooks stay usable while other static objects are
// destroyed at exit.
Seams& TheSeams() {
  static Seams* s = new Seams();
  return *s;
}

std::pair<bool, std::string> DefaultProbe(std::string_view url) { return common::IsIamIntegrationEnabled(url); }

Result<std::shared_ptr<core::Authenticator>> DefaultFactory(std::string_view name) {
  return core::GetAuthenticatorFromEnvironment(name);
}

}  // namespace

void SetHostLoginReader(std::shared_ptr<HostLoginReader> reader) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.host_login = std::move(reader);
}

std::shared_ptr<HostLoginReader> GetHostLoginReader() {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mu);
  // The default is stored, so later calls get the same object; setting a null reader brings the
  // default back here.
  if (!s.host_login) s.host_login = std::make_shared<NoHostLogin>();
  return s.host_login;
}

void SetIamIntegrationProbe(IamIntegrationProbe probe) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.probe = std::move(probe);
}

std::pair<bool, std::string> ProbeIamIntegration(std::string_view platform_url) {
  IamIntegrationProbe probe;
  {
    Seams& s = TheSeams();
    std::lock_guard<std::mutex> lock(s.mu);
    // Copied so that the call runs unlocked: a probe that itself reached a setter would otherwise
    // deadlock on this non-recursive mutex.
    probe = s.probe;
  }
  return probe ? probe(platform_url) : DefaultProbe(platform_url);
}

void SetAuthenticatorFactory(AuthenticatorFactory factory) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.factory = std::move(factory);
}

Result<std::shared_ptr<core::Authenticator>> AuthenticatorFromEnvironment(std::string_view service_name) {
  AuthenticatorFactory factory;
  {
    Seams& s = TheSeams();
    std::lock_guard<std::mutex> lock(s.mu);
    factory = s.factory;
  }
  return factory ? factory(service_name) : DefaultFactory(service_name);
}

}  // namespace tessel::sdk::config
