#pragma once
// Test-only environment helpers. Tests may change the environment; product code never does.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tessel::fake {

// A fresh HOME for one test, with every proxy variable cleared so that traffic to 127.0.0.1
// goes straight to the fake platform. Restores the previous values and removes the directory.
class TempHome {
 public:
  TempHome() {
    std::error_code ec;
    std::string tmpl = std::filesystem::temp_directory_path(ec).string() + "/tessel-home-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    Set("HOME", path_);
    for (const char* name : kProxyVariables) Set(name, std::nullopt);
  }
  ~TempHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& relative) const { return path_ + "/" + relative; }

  // Sets (or, with nullopt, clears) a variable for the lifetime of this object.
  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  static constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                    "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::string path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tessel::fake
