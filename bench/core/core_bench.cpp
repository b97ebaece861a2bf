// Figures of the HTTP core against local servers:
//  - one GET through BaseService next to the same GET made by the curl command-line tool;
//  - download and upload of a large stream through BaseService next to curl, with the growth of
//    the process's peak memory (streams must never be held whole).
// Usage: core_bench [--gets=N] [--size-mib=N]   (defaults: 200 GETs, 1024 MiB)
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/request_builder.h"
#include "fakeplatform/fake_platform.h"

using namespace tessel;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Sockets of this machine connected to the port, in any state (TIME_WAIT included).
int ConnectionsTo(int port) {
  int n = 0;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream ss(line);
      std::string sl, local, remote;
      ss >> sl >> local >> remote;
      auto colon = remote.rfind(':');
      if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port) ++n;
    }
  }
  return n;
}

int Run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::shared_ptr<core::BaseService> Service(const std::string& url) {
  auto o = std::make_shared<core::ServiceOptions>();
  o->URL = url;
  o->Authenticator = core::NewNoAuthAuthenticator();
  return *core::NewBaseService(o);
}

core::HttpRequest Request(const std::string& method, const std::string& url) {
  core::RequestBuilder b(method);
  (void)b.ResolveRequestURL(url, "");
  return *b.Build();
}

}  // namespace

int main(int argc, char** argv) {
  int gets = 200;
  long size_mib = 1024;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--gets=", 0) == 0) gets = std::atoi(a.c_str() + 7);
    if (a.rfind("--size-mib=", 0) == 0) size_mib = std::atol(a.c_str() + 11);
  }
  const int64_t size = static_cast<int64_t>(size_mib) * 1024 * 1024;

  // 1. GET overhead against the fake platform.
  fake::Platform platform;
  if (!platform.Start()) return 1;
  platform.AddRoute("GET", "/v2/projects", {fake::Answer::Json(200, R"({"total_results":0,"resources":[]})")});
  const std::string url = platform.http_url() + "/v2/projects";
  auto svc = Service(platform.http_url());
  (void)svc->Request(Request("GET", url), core::ResultTarget::Json());  // warm up
  auto t0 = Clock::now();
  for (int i = 0; i < gets; ++i) {
    auto r = svc->Request(Request("GET", url), core::ResultTarget::Json());
    if (!r.ok()) {
      fmt::print(stderr, "GET failed: {}\n", r.error->message());
      return 1;
    }
  }
  double ours = Seconds(Clock::now() - t0) / gets;
  int conns = ConnectionsTo(platform.http_port());
  int curl_runs = std::min(gets, 50);
  t0 = Clock::now();
  for (int i = 0; i < curl_runs; ++i)
    if (Run(fmt::format("curl -s -o /dev/null --noproxy '*' '{}'", url)) != 0) return 1;
  double curl_cli = Seconds(Clock::now() - t0) / curl_runs;
  t0 = Clock::now();
  std::string many = "curl -s --noproxy '*'";
  for (int i = 0; i < curl_runs; ++i) many += fmt::format(" -o /dev/null '{}'", url);
  Run(many);
  double curl_reuse = Seconds(Clock::now() - t0) / curl_runs;
  platform.Stop();
  fmt::print("GET /v2/projects through BaseService: {:.1f} us per request ({} requests, {} connection(s))\n",
             ours * 1e6, gets, conns);
  fmt::print("same GET, one curl process each:      {:.1f} us  -> ratio {:.3f}\n", curl_cli * 1e6, ours / curl_cli);
  fmt::print("same GET, one curl process for all:   {:.1f} us  -> ratio {:.3f}\n", curl_reuse * 1e6, ours / curl_reuse);

  // 2. Large streams: a server that makes bytes without keeping them, and the local platform's
  // sink, which counts and hashes uploads at socket speed without keeping them.
  httplib::Server server;
  server.Get("/blob", [size](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               static const std::string block(1 << 20, 'b');
                               size_t n = std::min(length, block.size());
                               return sink.write(block.data(), n);
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread th([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string blob = fmt::format("http://127.0.0.1:{}/blob", port);
  auto big = Service(fmt::format("http://127.0.0.1:{}", port));
  fake::Platform sink;
  if (!sink.Start()) return 1;
  std::atomic<int64_t> received{0};
  sink.AddSinkHandler("POST", "/blob", [&](const fake::RecordedRequest& r) {
    received = static_cast<int64_t>(r.sunk_bytes.value_or(0));
    return fake::Answer::Json(200, "{}");
  });
  const std::string sink_blob = sink.http_url() + "/blob";
  auto up_svc = Service(sink.http_url());

  long rss0 = PeakRssKiB();
  t0 = Clock::now();
  auto res = big->Request(Request("GET", blob), core::ResultTarget::Stream());
  if (!res.ok()) {
    fmt::print(stderr, "download failed: {}\n", res.error->message());
    return 1;
  }
  int64_t got = 0;
  std::string buf(1 << 16, '\0');
  for (;;) {
    auto n = res.response->Result.stream->Read(buf.data(), buf.size());
    if (!n || *n == 0) break;
    got += static_cast<int64_t>(*n);
  }
  res.response->Result.stream->Close();
  double down = Seconds(Clock::now() - t0);
  long rss1 = PeakRssKiB();

  // A sparse file reads as zeros without taking disk space.
  char tmpl[] = "/tmp/tessel-bench-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0 || ftruncate(fd, size) != 0) return 1;
  // The first reader of a fresh file pays for filling the page cache (zeroed pages for a sparse
  // file: seconds per GiB on a busy machine); read it once so neither timed upload pays that.
  {
    std::string warm(1 << 20, '\0');
    while (read(fd, warm.data(), warm.size()) > 0) {
    }
  }
  close(fd);
  t0 = Clock::now();
  core::RequestBuilder up("POST");
  (void)up.ResolveRequestURL(sink_blob, "");
  up.AddHeader("Content-Type", "application/octet-stream");
  up.SetBodyContentStream(*core::FileReader::Open(tmpl));
  auto sent = up_svc->Request(*up.Build(), core::ResultTarget::Json());
  double upload = Seconds(Clock::now() - t0);
  long rss2 = PeakRssKiB();
  if (!sent.ok() || received != size) {
    fmt::print(stderr, "upload failed ({} of {} bytes)\n", received.load(), size);
    return 1;
  }

  t0 = Clock::now();
  Run(fmt::format("curl -s -o /dev/null --noproxy '*' '{}'", blob));
  double curl_down = Seconds(Clock::now() - t0);
  t0 = Clock::now();
  Run(fmt::format("curl -s -o /dev/null --noproxy '*' -H 'Content-Type: application/octet-stream' -H 'Transfer-Encoding: chunked' -X POST -T {} '{}'",
                  tmpl, sink_blob));
  double curl_up = Seconds(Clock::now() - t0);
  sink.Stop();
  unlink(tmpl);
  server.stop();
  th.join();

  double mib = static_cast<double>(size) / (1 << 20);
  fmt::print("download {} MiB as a stream: {:.2f} s ({:.0f} MiB/s), curl {:.2f} s -> ratio {:.3f}, peak memory +{:.1f} MiB\n",
             got >> 20, down, mib / down, curl_down, down / curl_down, (rss1 - rss0) / 1024.0);
  fmt::print("upload   {} MiB from a file:  {:.2f} s ({:.0f} MiB/s), curl {:.2f} s -> ratio {:.3f}, peak memory +{:.1f} MiB\n",
             size >> 20, upload, mib / upload, curl_up, upload / curl_up, (rss2 - rss1) / 1024.0);
  return 0;
}
