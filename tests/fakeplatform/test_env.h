#pragma once
// Test-only environment helpers. Tests may change the environment; product code never does.
// And a child process that runs as an ordinary user, for tests of permissions.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <functional>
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


// The user a test of permissions runs as: an ordinary one. Under root (as CI runs) a child
// process gives up root's rights first, since they pass over every permission bit.
inline constexpr uid_t kOrdinaryUser = 65534;
inline uid_t OrdinaryUser() { return ::geteuid() == 0 ? kOrdinaryUser : ::geteuid(); }

// Runs `act` in a child process and gives back the text it returned ("child failed" when the
// child did not end well).
inline std::string InChild(const std::function<std::string()>& act) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const std::string said = act();
    (void)!::write(out[1], said.data(), said.size());
    std::_Exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return said;
}

// Runs `act` as the ordinary user in a child process and gives back the text it returned.
inline std::string AsOrdinaryUser(const std::function<std::string()>& act) {
  return InChild([&] {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryUser) != 0 || ::setuid(kOrdinaryUser) != 0))
      std::_Exit(3);
    return act();
  });
}

// In a child process: a mount namespace of its own, so what it mounts ends with it (a user
// namespace too where the process is not the superuser, mapping its user to itself, so it keeps
// no privilege past its exec). Empty, or why the machine refuses one (the test is then skipped).
inline std::string EnterMountNamespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (!put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
      return std::string("user namespace map: ") + std::strerror(errno);
  }
  // Nothing mounted here reaches the namespace the test runs in.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  return {};
}

// Binds the file or folder `source` over `target` in the namespace. Empty, or why it failed.
inline std::string BindMount(const std::string& source, const std::string& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return "mount --bind " + source + " " + target + ": " + std::strerror(errno);
  return {};
}

// The status a child ends with where the machine refuses the namespace; it prints why on
// standard error first.
inline constexpr int kNoNamespace = 121;

}  // namespace tessel::fake
