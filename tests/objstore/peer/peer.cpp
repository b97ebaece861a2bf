/*
 * Runs a node S3 server as a child process for the length of the test program and talks to it over
 * HTTP. Start-up looks for node and the server's packages, forks, and takes the address from the
 * first line the child prints. That address serves the later calls, which register keys and tokens
 * or fetch state under /__peer/. Shutdown closes the child's input, asks it to end, and kills it
 * if it does not.
 */
#include "objstore/peer/peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/http.h"

namespace tessel::objstore::peer {
namespace {

namespace fs = std::filesystem;

// Returns the first executable match in PATH order, or an empty text. Empty PATH entries are
// skipped, not read as the current directory.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

// The first line the peer writes, or empty after the time limit.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  // A fixed end point, so output that arrives in small pieces cannot stretch the limit.
  auto until = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll just goes round again; the check of the time left ends the
    // loop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    line.append(buf, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

Result<core::HttpResponse> Call(const std::string& endpoint, const std::string& method, const std::string& path,
                                const std::string& body) {
  // One client is shared by all calls for the life of the process.
  static core::HttpClient client(std::make_shared<core::CurlTransport>());
  core::HttpRequest req;
  req.method = method;
  auto url = core::URL::Parse(endpoint + path);
  if (!url) return Fail(url.error());
  req.url = *url;
  if (!body.empty()) {
    req.header.Set("Content-Type", "application/json");
    req.body = core::MakeStringReader(body);
    req.content_length = static_cast<int64_t>(body.size());
  }
  return client.Do(req);
}

}  // namespace

void Environment::SetUp() {
  std::string node = FindOnPath("node");
  if (node.empty()) {
    // A missing node is recorded as a reason to skip, while missing packages below count as a
    // failure.
    skip_reason_ = "node is not installed: the S3 peer cannot run";
    return;
  }
  const char* src = std::getenv("TESSEL_SOURCE_DIR");
  fs::path dir = fs::path(src ? src : ".") / "tests" / "objstore" / "peer";
  if (!fs::exists(dir / "node_modules" / "s3rver")) {
    failure_ = "the S3 peer's packages are missing: run scripts/setup (npm ci in " + dir.string() + ")";
    return;
  }
  int in[2], out[2];
  // Close-on-exec leaves the child with only the copies dup2 makes. Otherwise it would hold the
  // write end of its own input and never see it close.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  std::string script = (dir / "peer.js").string();
  // s3rver seals its listing continuation tokens with DES, which OpenSSL 3 keeps in its legacy
  // provider: without it every truncated ListObjectsV2 page fails with InternalError. A node
  // built on OpenSSL 1.1 has DES at hand and refuses the option, so ask node first.
  const bool legacy = std::system(("'" + node + "' --openssl-legacy-provider -e 0 >/dev/null 2>&1").c_str()) == 0;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const char* with[] = {node.c_str(), "--openssl-legacy-provider", script.c_str(), nullptr};
    const char* without[] = {node.c_str(), script.c_str(), nullptr};
    const char* const* argv = legacy ? with : without;
    ::execv(node.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Stays open while the tests run; closing it in TearDown gives the peer end of input.
  stdin_fd_ = in[1];
  std::string line = ReadLine(out[0], std::chrono::seconds(30));
  ::close(out[0]);
  // The line is searched, not parsed as JSON, so the peer must print the key with no space around
  // the colon.
  const std::string key = "\"endpoint\":\"";
  auto at = line.find(key);
  if (at == std::string::npos) {
    failure_ = "the S3 peer did not start (first line: \"" + line + "\")";
    return;
  }
  at += key.size();
  endpoint_ = line.substr(at, line.find('"', at) - at);
  const std::string up = "\"upstream\":\"";
  // Optional: a line without it leaves upstream_ as it was.
  if (auto u = line.find(up); u != std::string::npos) {
    u += up.size();
    upstream_ = line.substr(u, line.find('"', u) - u);
  }
}

void Environment::TearDown() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Waits up to 50 times 50 ms, about 2.5 seconds, before the hard kill.
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool Environment::AddKey(const std::string& id, const std::string& secret) const {
  // Both texts go into the JSON unescaped, so they must hold no quote or backslash.
  auto r = Call(endpoint_, "POST", "/__peer/keys", "{\"id\":\"" + id + "\",\"secret\":\"" + secret + "\"}");
  return r && r->status == 204;
}

bool Environment::AddToken(const std::string& token, const std::string& instance) const {
  auto r = Call(endpoint_, "POST", "/__peer/tokens", "{\"token\":\"" + token + "\",\"instance\":\"" + instance + "\"}");
  return r && r->status == 204;
}

// A failed call and an empty answer both give an empty text, and the status is not looked at.
std::string Environment::Get(const std::string& what) const {
  auto r = Call(endpoint_, "GET", "/__peer/" + what, "");
  if (!r) return {};
  return core::ReadAll(*r->body).value_or("");
}

Environment& Peer() {
  // GoogleTest takes ownership of the object. The first call must come before RUN_ALL_TESTS, or
  // SetUp is not run.
  static Environment* env = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));
  return *env;
}

}  // namespace tessel::objstore::peer
