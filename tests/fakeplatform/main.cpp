// fakeplatform: the test platform as a program, for scripts and end-to-end tests.
//   fakeplatform [--routes FILE]... [--port-file FILE] [--state-dir DIR] [--record FILE]
//   fakeplatform --self-check
#include <curl/curl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"

namespace {

using tessel::fake::Platform;

constexpr const char* kUsage =
    "usage: fakeplatform [--routes FILE]... [--port-file FILE] [--state-dir DIR] [--record FILE]\n"
    "       fakeplatform --self-check [--routes FILE]...\n";

// Curl may deliver a body in several pieces, so each is appended. Returning a count other than
// size * n would make curl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Returns an empty text on success, else what went wrong.
std::string Fetch(const std::string& url, const std::string& ca_file) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return "curl_easy_init failed";
  std::string body;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps a proxy set in the environment from catching requests meant for the local listeners.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // Curl verifies the server's certificate by default, and the platform's own CA is made fresh, so
  // https needs this file; plain http passes an empty name.
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The buffer starts zeroed, so an empty one means curl left no detail and the general text for
  // rc is used.
  if (rc != CURLE_OK) return url + ": " + (error[0] != 0 ? error : curl_easy_strerror(rc));
  if (status != 200 || body != "ok") return url + ": unexpected answer " + std::to_string(status) + " " + body;
  return "";
}

// Returns the exit status. failure holds the first error and each later step runs only while it is
// empty, but Stop is called either way.
int SelfCheck(const std::vector<std::string>& route_files) {
  Platform platform;
  std::string failure;
  if (auto st = platform.Start(); !st) failure = st.error().message();
  for (const auto& f : route_files) {
    if (!failure.empty()) break;
    if (auto st = platform.LoadRoutes(f); !st) failure = st.error().message();
  }
  if (failure.empty()) {
    platform.AddRoute("GET", "/_self-check", {tessel::fake::Answer::Text(200, "ok")});
    failure = Fetch(platform.http_url() + "/_self-check", "");
  }
  if (failure.empty()) failure = Fetch(platform.https_url() + "/_self-check", platform.ca_file());
  // One request came over http and one over https, so a count other than 2 means the recording
  // went wrong.
  if (failure.empty() && platform.Requests("GET", "/_self-check").size() != 2) failure = "requests were not recorded";
  platform.Stop();
  if (!failure.empty()) {
    std::printf("fake platform self-check: failed: %s\n", failure.c_str());
    return 1;
  }
  std::printf("fake platform self-check: ok\n");
  return 0;
}

bool WritePortFile(const std::string& file, const Platform& p) {
  // The ordered type keeps the keys as written here. The pid lets a script send the stop signal.
  nlohmann::ordered_json j = {{"http_url", p.http_url()},
                              {"https_url", p.https_url()},
                              {"self_signed_url", p.self_signed_url()},
                              {"wrong_host_url", p.wrong_host_url()},
                              {"ca_file", p.ca_file()},
                              {"http_port", p.http_port()},
                              {"https_port", p.https_port()},
                              {"pid", static_cast<long>(::getpid())}};
  // Written aside and renamed, so a reader never sees half a file.
  std::string tmp = file + ".tmp";
  {
    // The inner block closes the stream, and so writes out its buffer, before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump(2) << '\n';
    if (!out) return false;
  }
  std::error_code ec;
  // The temporary file sits beside the target, so the rename stays in one directory and replaces
  // an older port file in one step.
  std::filesystem::rename(tmp, file, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> routes;
  std::string port_file;
  tessel::fake::PlatformOptions options;
  bool self_check = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it; false when the option
    // comes last. The value is not inspected, so "--routes --record" takes "--record" as a file
    // name.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    bool ok = true;
    if (arg == "--self-check") {
      self_check = true;
    } else if (arg == "--routes") {
      ok = value(v);
      routes.push_back(v);
    } else if (arg == "--port-file") {
      ok = value(port_file);
    } else if (arg == "--state-dir") {
      ok = value(options.state_dir);
    } else if (arg == "--record") {
      ok = value(options.record_file);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "fakeplatform: bad argument %s\n%s", arg.c_str(), kUsage);
      // Status 2 marks a bad command line; failures further down return 1.
      return 2;
    }
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The self-check builds its own platform with default options, so --port-file, --state-dir and
  // --record have no effect on it.
  if (self_check) return SelfCheck(routes);

  // Blocked before any thread starts, so that only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Threads started later inherit this mask. A signal that comes during startup stays pending
  // until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Platform platform(options);
  for (const auto& f : routes) {
    if (auto st = platform.LoadRoutes(f); !st) {
      std::fprintf(stderr, "fakeplatform: %s\n", st.error().message().c_str());
      return 1;
    }
  }
  if (auto st = platform.Start(); !st) {
    std::fprintf(stderr, "fakeplatform: %s\n", st.error().message().c_str());
    return 1;
  }
  // Written only once Start has succeeded, so a script that waits for the file to appear can
  // connect at once.
  if (!port_file.empty() && !WritePortFile(port_file, platform)) {
    std::fprintf(stderr, "fakeplatform: cannot write %s\n", port_file.c_str());
    return 1;
  }
  std::printf("fake platform listening on %s and %s\n", platform.http_url().c_str(), platform.https_url().c_str());
  // Output to a pipe is fully buffered and the process now blocks, so without the flush a reader
  // would not see the line until exit.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  platform.Stop();
  if (!port_file.empty()) {
    // The error is dropped, so a port file that is already gone does not change the exit status.
    std::error_code ec;
    std::filesystem::remove(port_file, ec);
  }
  return 0;
}
