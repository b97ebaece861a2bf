#pragma once
// Runs a program with exactly the given environment (plus a fresh HOME) and collects its
// standard output, standard error and exit status.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace tessel::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
  long max_rss_kib = 0;  // the program's peak resident memory
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/tessel-plugin-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using Env = std::map<std::string, std::string>;

// How the child starts the program: files bound over others in a mount namespace of its own
// (as a container is handed a single file; where the machine refuses one the status is
// fake::kNoNamespace and standard error says why), and the user and group it runs as.
struct Launch {
  std::vector<std::pair<std::string, std::string>> binds;  // source, target
  std::optional<uid_t> user;                               // the group of the same number
  std::vector<gid_t> groups;                               // the user's supplementary groups
};

// Runs <program> with <args> in a fresh environment (HOME, PATH, the sanitizer settings and
// <extra>), from <home> (or a temporary one), and collects its output and exit status.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const Env& extra = {},
                     const std::string& home = {}, const Launch& launch = {});

// The failure report the program prints on standard error: FAILED, the context, the error.
inline std::string Failure(const std::string& context, const std::string& error) {
  return "FAILED\n" + context + ":\n" + error + "\n\n";
}

}  // namespace tessel::testing
