#pragma once
// Credentials from an external command: the command line runs through the system shell, and its
// standard output holds one JSON document with a key pair. It runs again whenever the
// credentials have expired.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "objstore/sorvane/credentials/credentials.h"

namespace tessel::objstore::credentials::processcreds {

inline constexpr const char* kProviderName = "ProcessProvider";

class ProcessProvider : public Provider, public Expirer, public Expiry {
 public:
  Retrieved Retrieve() override;
  // Never after a document without an expiry; otherwise by the expiry record.
  bool IsExpired() override;
  TimePoint ExpiresAt() override { return Expiry::ExpiresAt(); }

  struct Command {
    std::vector<std::string> args;  // the argument list as given: the command line alone
  };
  Command command;
  std::chrono::nanoseconds ExpiryWindow{0};
  size_t MaxBufSize = 8192;
  std::chrono::nanoseconds Timeout = std::chrono::seconds(60);

  sorvaneerr::ErrorRef prepareCommand();
  // The bytes the command wrote, or why none are handed on.
  std::pair<std::string, sorvaneerr::ErrorRef> executeCredentialProcess();

 private:
  bool staticCreds_ = false;
  bool prepared_ = false;
  std::vector<std::string> originalCommand_;
  std::vector<std::string> run_;  // what runs: sh -c <command line>
};

using Option = std::function<void(ProcessProvider&)>;
// Options apply in order, after the defaults (time limit and output bound from the settings).
std::shared_ptr<Credentials> NewCredentials(std::string command, std::vector<Option> options = {});
// The provider itself, for callers that wrap it on their own.
std::shared_ptr<ProcessProvider> NewProvider(std::string command, std::vector<Option> options = {});

}  // namespace tessel::objstore::credentials::processcreds
