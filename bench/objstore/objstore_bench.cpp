// Figures of the object-storage request core against the local platform:
//  - one small GET through the whole pipeline (lists, retryer, core steps) next to the same GET
//    through core::HttpClient alone and next to the curl command-line tool;
//  - the time and the allocations of building one request (settings copy, fourteen lists).
// Usage: objstore_bench [--gets=N] [--builds=N]   (defaults: 2000 GETs, 200000 builds)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>

#include "core/http.h"
#include "fakeplatform/fake_platform.h"
#include "objstore/sorvane/client/client.h"
#include "objstore/sorvane/defaults/defaults.h"

namespace {
// Counts calls of the replaced operator new on all threads. It is not reset: each figure below is
// the difference of two readings, so whatever else allocates between them is counted too.
std::atomic<long> g_allocs{0};
}  // namespace

// Replaces the global allocator for the whole program. The standard array form forwards here by
// default, so the storage of strings, vectors and shared pointers is counted as well.
void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Both forms of delete end in free because every block from the operator new above comes from
// malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace tessel;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The prefix includes the equals sign and must stand at the start of the argument, so "--gets=500"
// gives 500 while "--getsx=5" is passed over. The first match wins, and def is returned without
// one.
int Arg(int argc, char** argv, const char* name, int def) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::atoi(argv[i] + prefix.size());
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  const int gets = Arg(argc, argv, "gets", 2000);
  const int builds = Arg(argc, argv, "builds", 200000);
  fake::Platform platform;
  if (!platform.Start()) return 1;
  platform.AddRoute("GET", "/bucket/small", {fake::Answer::Text(200, std::string(512, 's'))});
  const std::string url = platform.http_url() + "/bucket/small";

  // Both ways of fetching share this client and its transport, so their ratio shows the work added
  // by the pipeline and not a difference between connections.
  auto http = std::make_shared<core::HttpClient>(std::make_shared<core::CurlTransport>());
  objstore::sorvane::Config cfg = objstore::defaults::Config();
  cfg.WithRegion("us-south").WithHTTPClient(http);
  objstore::client::ClientInfo info;
  info.ServiceName = "s3";
  info.Endpoint = platform.http_url();
  auto cl = objstore::client::New(cfg, info, objstore::defaults::Handlers());
  auto op = std::make_shared<objstore::request::Operation>();
  op->Name = "GetObject";
  op->HTTPMethod = "GET";
  op->HTTPPath = "/bucket/small";

  // Any failure ends the process, so a failed GET cannot pass for a fast one. The body is read to
  // its end, as in plain_get, to time the same transfer in both.
  auto pipeline_get = [&] {
    auto r = cl->NewRequest(op, {}, {});
    if (r->Send()) std::exit(2);
    if (!core::ReadAll(*r->HTTPResponse->body)) std::exit(2);
  };
  auto plain_get = [&] {
    core::HttpRequest req;
    req.url = *core::URL::Parse(url);
    auto res = http->Do(req);
    if (!res || !core::ReadAll(*res->body)) std::exit(2);
  };
  for (int i = 0; i < 50; ++i) {  // warm the connection pool
    pipeline_get();
    plain_get();
  }
  // Rounds taken in turn, the best of each kept, so that load on the machine weighs alike.
  auto best_of = [&](auto&& get, int rounds) {
    double best = 1e9;
    for (int k = 0; k < rounds; ++k) {
      // Done before the clock is read, so its cost stays out of the figure.
      platform.Clear();
      auto t = Clock::now();
      for (int i = 0; i < gets / rounds; ++i) get();
      // The same integer quotient bounds the loop and divides the time, so the mean stays right
      // when gets is not a multiple of rounds: 2000 over 3 rounds runs and divides by 666.
      best = std::min(best, Seconds(Clock::now() - t) / (gets / rounds));
    }
    return best;
  };
  double pipeline = 1e9, plain = 1e9;
  for (int k = 0; k < 5; ++k) {
    pipeline = std::min(pipeline, best_of(pipeline_get, 1));
    plain = std::min(plain, best_of(plain_get, 1));
  }
  platform.Clear();
  auto t0 = Clock::now();

  // Caps the length of the command line: the default of 2000 GETs gives 200 URLs, and --gets=50
  // gives 50.
  int curl_runs = std::min(gets, 200);
  std::string many = "curl -s --noproxy '*'";
  // curl pairs each -o with one URL, so the option is repeated; a URL without its own would print
  // its body to standard output.
  for (int i = 0; i < curl_runs; ++i) many += fmt::format(" -o /dev/null '{}'", url);
  // Restarted here so that building the command string is not timed. The start of the shell and of
  // curl is timed, spread over all the URLs.
  t0 = Clock::now();
  if (std::system(many.c_str()) != 0) return 1;
  double curl_reuse = Seconds(Clock::now() - t0) / curl_runs;
  t0 = Clock::now();
  // Each run pays for a shell, a curl process and a new connection, which is why 20 runs have
  // their own mean.
  for (int i = 0; i < 20; ++i)
    if (std::system(fmt::format("curl -s -o /dev/null --noproxy '*' '{}'", url).c_str()) != 0) return 1;
  double curl_each = Seconds(Clock::now() - t0) / 20;

  fmt::print("small GET (512 B), best of 5 alternating rounds of {} GETs, keep-alive:\n", gets);
  fmt::print("  whole pipeline:                  {:8.1f} us\n", pipeline * 1e6);
  fmt::print("  core::HttpClient alone:          {:8.1f} us  -> pipeline/client {:.3f}\n", plain * 1e6, pipeline / plain);
  fmt::print("  curl, one process for {:3} GETs:  {:8.1f} us  -> pipeline/curl {:.3f}\n", curl_runs, curl_reuse * 1e6,
             pipeline / curl_reuse);
  fmt::print("  curl, one process per GET:       {:8.1f} us  -> pipeline/curl {:.3f}\n", curl_each * 1e6,
             pipeline / curl_each);

  // Building one request: settings copy, fourteen list copies, URL, empty body.
  long a0 = g_allocs.load();
  t0 = Clock::now();
  for (int i = 0; i < builds; ++i) {
    // The request is destroyed at the end of each pass, so the time includes tearing it down,
    // while the allocation count grows only through operator new.
    auto r = cl->NewRequest(op, {}, {});
    if (!r) return 3;
  }
  double build = Seconds(Clock::now() - t0) / builds;
  double build_allocs = double(g_allocs.load() - a0) / builds;
  // Takes a new base, since the counter still holds the allocations of the builds above.
  a0 = g_allocs.load();
  t0 = Clock::now();
  for (int i = 0; i < builds; ++i) {
    auto c = cl->Config.Copy();
    auto h = cl->Handlers.Copy();
    // Looks into both copies, so that their results are used, and stops the run if the region or
    // the handlers did not come across.
    if (!c.Region || h.IsEmpty()) return 3;
  }
  double copies = Seconds(Clock::now() - t0) / builds;
  double copy_allocs = double(g_allocs.load() - a0) / builds;
  fmt::print("building one request ({} times): {:.0f} ns, {:.1f} allocations\n", builds, build * 1e9, build_allocs);
  fmt::print("  of which settings copy + 14 list copies: {:.0f} ns, {:.1f} allocations\n", copies * 1e9, copy_allocs);
  return 0;
}
