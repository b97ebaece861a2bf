// Data-integration client figures against the local platform:
//   velder_bench --get-all [--pages=N] [--per-page=M] [--runs=R]
//       the flows pager's GetAllWithContext over N pages of M flows: best time of R walks, and
//       the growth of the peak resident set over the first walk (pages are made one at a time
//       by the platform's handler)
//   velder_bench --serve --port-file=FILE [--size-mib=N]
//       the local platform with an N MiB zip export of asset a1 (bench/sdk/velder_run.sh)
//   velder_bench --export --url=URL
//       ZipExportWithContext of a1 from URL, the stream read to /dev/null in 1 MiB blocks
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "sdk/velderv3/velderv3.h"

namespace {

using namespace tessel;
using namespace tessel::sdk::velderv3;

std::string Flow(int i) {
  return fmt::format(
      R"({{"attachments":[{{"asset_type":"data_intg_flow","name":"flow {0}","object_key":"data_intg_flow/{0:08x}"}}],)"
      R"("entity":{{"name":"flow_{0}","description":"loads batch {0} into the warehouse","sub_type":"batch",)"
      R"("data_intg_flow":{{"mime_type":"application/json","dataset":false}},"rov":{{"mode":0,"members":[]}}}},)"
      R"("metadata":{{"asset_id":"{0:08x}-1a2b-4c3d-8e9f-{0:012x}","asset_type":"data_intg_flow","catalog_id":"cat-{1}",)"
      R"("create_time":"2024-05-0{2}T08:09:10.123Z","creator_id":"IBMid-{1}","description":"loads batch {0}",)"
      R"("href":"/v2/assets/{0:08x}?project_id=p","name":"flow_{0}","project_id":"p","size":{3},"tags":["etl","t{1}"],)"
      R"("usage":{{"access_count":{1},"last_access_time":"2024-05-0{2}T09:00:00Z","last_accessor_id":"IBMid-{1}",)"
      R"("last_modification_time":"2024-05-0{2}T09:00:00Z","last_modifier_id":"IBMid-{1}"}}}}}})",
      i, i % 53, 1 + i % 9, 1000 + i);
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int GetAll(int pages, int per_page, int runs) {
  fake::Platform platform;
  if (!platform.Start()) return 1;
  auto c = NewVelderV3({.URL = platform.http_url() + "/data_intg", .Authenticator = core::NewNoAuthAuthenticator()});
  if (!c) return 1;
  auto client = *c;
  // Page k links to page k+1 by its start token; the last page has no next link.
  const std::string base = platform.http_url();
  platform.AddHandler("GET", "/data_intg/v3/data_intg_flows", [=](const fake::RecordedRequest& r) {
    const int k = std::atoi(r.QueryParam("start").value_or("0").c_str());
    std::string body =
        fmt::format(R"({{"total_count":{},"limit":{},"first":{{"href":"{}/data_intg/v3/data_intg_flows"}},)",
                    pages * per_page, per_page, base);
    if (k + 1 < pages)
      body += fmt::format(R"("next":{{"href":"{}/data_intg/v3/data_intg_flows?limit={}&start={}"}},)", base, per_page,
                          k + 1);
    body += R"("data_flows":[)";
    for (int i = 0; i < per_page; ++i) body += (i ? "," : "") + Flow(k * per_page + i);
    body += "]}";
    return fake::Answer::Json(200, std::move(body));
  });
  size_t answer_bytes = 0;
  for (int k = 0; k < pages * per_page; ++k) answer_bytes += Flow(k).size() + 1;
  auto o = client->NewListVelderFlowsOptions();
  o->SetLimit(per_page)->SetProjectID("p");
  const long before = PeakKiB();
  double best = 1e9;
  long grown = 0;
  for (int run = 0; run < runs; ++run) {
    platform.Clear();
    auto pager = client->NewVelderFlowsPager(o.get());
    if (!pager) return 1;
    auto t0 = std::chrono::steady_clock::now();
    auto all = (*pager)->GetAllWithContext(core::Context::Background());
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
    if (!all || all->size() != static_cast<size_t>(pages * per_page)) {
      fmt::print(stderr, "GetAll failed: {}\n", all ? fmt::format("{} items", all->size()) : all.error().message());
      return 1;
    }
    if (run == 0) grown = PeakKiB() - before;
  }
  fmt::print(
      "GetAllWithContext over {} pages of {} flows ({:.1f} MB of flows as JSON): best of {} walks {:.1f} ms "
      "({:.2f} ms per page)\n",
      pages, per_page, answer_bytes / 1e6, runs, best * 1e3, best * 1e3 / pages);
  fmt::print(
      "peak resident set: {:.1f} MB before the walk, +{:.1f} MB over the first walk ({:.2f} x the flows' JSON)\n",
      before / 1024.0, grown / 1024.0, grown * 1024.0 / answer_bytes);
  return 0;
}

int Serve(const std::string& port_file, size_t size_mib) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::string body(size_mib << 20, '\0');
  std::mt19937_64 gen(1);
  for (size_t i = 0; i + 8 <= body.size(); i += 8) {
    const uint64_t v = gen();
    std::memcpy(body.data() + i, &v, 8);
  }
  fake::Platform platform;
  if (auto st = platform.Start(); !st) {
    fmt::print(stderr, "serve: {}\n", st.error().message());
    return 1;
  }
  platform.AddHandler("GET", "/data_intg/v3/assets/a1/export", [&body](const fake::RecordedRequest&) {
    return fake::Answer{.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = body};
  });
  std::ofstream(port_file) << platform.http_url() << "/data_intg\n";
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}

int Export(const std::string& url) {
  auto c = NewVelderV3({.URL = url, .Authenticator = core::NewNoAuthAuthenticator()});
  if (!c) return 1;
  auto t0 = std::chrono::steady_clock::now();
  auto o = (*c)->NewZipExportOptions("a1");
  auto [stream, resp, err] = (*c)->ZipExportWithContext(core::Context::Background(), o.get());
  if (err) {
    fmt::print(stderr, "ZipExport failed: {}\n", err->message());
    return 1;
  }
  const int out = ::open("/dev/null", O_WRONLY);
  std::vector<char> buf(1 << 20);
  uint64_t total = 0;
  for (;;) {
    auto n = stream->Read(buf.data(), buf.size());
    if (!n) {
      fmt::print(stderr, "read failed: {}\n", n.error().message());
      return 1;
    }
    if (*n == 0) break;
    if (::write(out, buf.data(), *n) != static_cast<ssize_t>(*n)) return 1;
    total += *n;
  }
  stream->Close();
  ::close(out);
  fmt::print("{} bytes in {:.3f} s\n", total, Seconds(std::chrono::steady_clock::now() - t0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int pages = 100, per_page = 100, runs = 5;
  size_t size_mib = 1024;
  std::string mode, port_file, url;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--pages=")) pages = std::max(1, std::atoi(a.c_str() + 8));
    if (a.starts_with("--per-page=")) per_page = std::max(1, std::atoi(a.c_str() + 11));
    if (a.starts_with("--runs=")) runs = std::max(1, std::atoi(a.c_str() + 7));
    if (a.starts_with("--size-mib=")) size_mib = std::max(1, std::atoi(a.c_str() + 11));
    if (a.starts_with("--port-file=")) port_file = a.substr(12);
    if (a.starts_with("--url=")) url = a.substr(6);
    if (a == "--get-all" || a == "--serve" || a == "--export") mode = a;
  }
  if (mode == "--get-all") return GetAll(pages, per_page, runs);
  if (mode == "--serve" && !port_file.empty()) return Serve(port_file, size_mib);
  if (mode == "--export" && !url.empty()) return Export(url);
  fmt::print(stderr,
             "usage: velder_bench --get-all [--pages=N] [--per-page=M] [--runs=R] | --serve --port-file=FILE "
             "[--size-mib=N] | --export --url=URL\n");
  return 2;
}
