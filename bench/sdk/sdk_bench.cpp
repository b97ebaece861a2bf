// Projects client figures:
//   - decoding a project list answer (10,000 and 100,000 projects) into Projects, and writing it
//     back as JSON (bench/sdk/run.sh sets these next to python3's json module on the same bytes);
//   - one ProjectsList call through the generated client against the local platform.
//
//   sdk_bench [benchmark flags]          the Google Benchmark figures
//   sdk_bench --write-input=FILE [--projects=N]   writes the list answer the benchmarks decode
//   sdk_bench --call-vs-curl [--calls=N]          ProjectsList next to the same GET made by curl
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "lib/model/model.h"
#include "sdk/projectv2/projectv2.h"

namespace {

using namespace tessel;
using namespace tessel::sdk::projectv2;

// A list answer shaped like the service's: metadata, entity with storage, credentials, members.
std::string ProjectList(int n) {
  std::string out = fmt::format(R"({{"total_results":{},"bookmark":"bm-{}","resources":[)", n, n);
  // Reserving 900 bytes a project up front, 9,000,000 for 10,000 projects, spares most of the
  // copying as the text grows. It is only an estimate; the string still grows if it is exceeded.
  out.reserve(static_cast<size_t>(n) * 900);
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += fmt::format(
        R"({{"metadata":{{"guid":"{0:08x}-5a1f-4c2e-9d3b-{0:012x}","url":"/v2/projects/{0:08x}","created_at":"2024-03-0{1}T10:11:12.345Z","updated_at":"2024-04-0{1}T10:11:12Z"}},)"
        R"("entity":{{"name":"project {0} \u00e9t\u00e9","description":"line one\nline \"two\"","public":{2},"creator":"user{3}@example.com","creator_iam_id":"IBMid-{3}",)"
        R"("tools":["jupyter","spss"],"members":[{{"role":"admin","user_name":"user{3}@example.com","id":"IBMid-{3}","state":"ACTIVE","type":"user"}}],)"
        R"("scope":{{"bss_account_id":"acc{3}","enforce_members":true}},"settings":{{"access_restrictions":{{"data":false}}}},)"
        R"("storage":{{"type":"bmcos_object_storage","guid":"s{0}","properties":{{"bucket_name":"b-{0}","bucket_region":"us-south","endpoint_url":"https://s3.example","hollick":false,)"
        R"("credentials":{{"admin":{{"api_key":"ka{0}","service_id":"sa{0}"}},"editor":{{"api_key":"ke{0}","service_id":"se{0}","resource_key_crn":"crn:e:{0}"}},"viewer":{{"api_key":"kv{0}","service_id":"sv{0}"}}}}}}}}}}}})",
        i, 1 + i % 9, i % 2 ? "true" : "false", i % 97);
  }
  out += "]}";
  return out;
}

// Builds the text for each size once and keeps it until the program ends, so decoding and encoding
// work from the same bytes. The returned reference stays good when other sizes are added, because
// std::map does not move its elements. There is no lock, so calls must come from one thread.
const std::string& Input(int n) {
  static std::map<int, std::string> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, ProjectList(n)).first;
  return it->second;
}

// Two steps: text to a JSON tree, then the tree to the model. Either one failing gives null. The
// tree is local, so the cost of freeing it falls within the caller's timing.
std::shared_ptr<Projects> Decode(const std::string& text) {
  auto raw = json::Parse(text);
  if (!raw) return nullptr;
  std::shared_ptr<Projects> page;
  if (!UnmarshalProjects(&*raw, &page)) return nullptr;
  return page;
}

void BM_DecodeProjects(benchmark::State& state) {
  // Fetched before the loop, so that making the text is not timed.
  const std::string& text = Input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto page = Decode(text);
    if (!page || page->Resources->size() != static_cast<size_t>(state.range(0))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(page);
  }
  // Throughput is counted in bytes of JSON read, which lets it be compared across the two sizes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeProjects)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_EncodeProjects(benchmark::State& state) {
  // Decoded once, outside the timed loop; only building the JSON tree from the model and writing
  // it out are measured.
  auto page = Decode(Input(static_cast<int>(state.range(0))));
  if (!page) {
    state.SkipWithError("decode failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::ToCompact(lib::model::EncodeRecord(Projects::Info(), page.get()));
    // Throughput here goes by the text written, not by the input, whose length may differ. Each
    // iteration writes the same page, so the last size serves for all.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeProjects)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Starts a platform that answers with ten projects, and a client for it. An early return leaves ok
// false and client null, so users must check ok first.
struct Local {
  fake::Platform platform;
  std::shared_ptr<ProjectV2> client;
  bool ok = false;
  Local() {
    if (!platform.Start()) return;
    platform.AddRoute("GET", "/v2/projects", {fake::Answer::Json(200, ProjectList(10))});
    auto c = NewProjectV2({"", platform.http_url(), core::NewNoAuthAuthenticator()});
    if (!c) return;
    client = *c;
    ok = true;
  }
};

void BM_ProjectsListCall(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count. Being
  // static, the platform and its connection are set up once and shared by those calls.
  static Local local;
  if (!local.ok) {
    state.SkipWithError("local platform did not start");
    return;
  }
  auto o = local.client->NewProjectsListOptions();
  o->SetLimit(10);
  for (auto _ : state) {
    auto [page, resp, err] = local.client->ProjectsList(o.get());
    if (err) state.SkipWithError(err->message().c_str());
    benchmark::DoNotOptimize(page);
  }
  // The next call of this function uses the same platform, so the route must still be there after
  // Clear.
  local.platform.Clear();
}
BENCHMARK(BM_ProjectsListCall)->Unit(benchmark::kMicrosecond);

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A command that did not exit normally gives -1, which callers treat like any other failure.
int Run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Sets the mean time of a client call beside curl's for the same GET, first with a process for
// each request and then with one for all. Any failed call or command ends it with 1 before figures
// are printed.
int CallVsCurl(int calls) {
  Local local;
  if (!local.ok) return 1;
  auto o = local.client->NewProjectsListOptions();
  // The limit must match the limit=10 in the curl URL below for both sides to ask for the same
  // page.
  o->SetLimit(10);
  (void)local.client->ProjectsList(o.get());  // warm up: connection and first decode
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    auto [page, resp, err] = local.client->ProjectsList(o.get());
    if (err) {
      fmt::print(stderr, "ProjectsList failed: {}\n", err->message());
      return 1;
    }
  }
  const double ours = Seconds(std::chrono::steady_clock::now() - t0) / calls;
  const std::string url = local.platform.http_url() + "/v2/projects?limit=10";
  const std::string curl = fmt::format(
      "curl -s -o /dev/null --noproxy '*' -H 'Accept: application/json' -H 'ML-Instance-ID;' '{}'", url);
  // No more than 50 curl runs are made, however large calls is, and both curl means divide by this
  // smaller number.
  const int curl_runs = std::min(calls, 50);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < curl_runs; ++i)
    if (Run(curl) != 0) return 1;
  const double curl_each = Seconds(std::chrono::steady_clock::now() - t0) / curl_runs;
  // Built without the -o that the single command has, since one is added for each URL below; a
  // spare one would shift the pairing of outputs and URLs.
  std::string many = "curl -s --noproxy '*' -H 'Accept: application/json' -H 'ML-Instance-ID;'";
  for (int i = 0; i < curl_runs; ++i) many += fmt::format(" -o /dev/null '{}'", url);
  t0 = std::chrono::steady_clock::now();
  if (Run(many) != 0) return 1;
  const double curl_reuse = Seconds(std::chrono::steady_clock::now() - t0) / curl_runs;
  // ours is in seconds, so 1e6 turns it into microseconds; the ratios need no conversion, as both
  // sides are in seconds.
  fmt::print("ProjectsList (10 projects) through the client: {:.1f} us per call ({} calls, decoded)\n", ours * 1e6,
             calls);
  fmt::print("same GET, one curl process each:               {:.1f} us  -> ratio {:.3f}\n", curl_each * 1e6,
             ours / curl_each);
  fmt::print("same GET, one curl process for all:            {:.1f} us  -> ratio {:.3f}\n", curl_reuse * 1e6,
             ours / curl_reuse);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string write_input;
  // The default of 100000 is the larger of the two sizes that the benchmarks decode.
  int projects = 100000, calls = 200;
  bool vs_curl = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--write-input=")) write_input = a.substr(14);
    // A count of 0 is usable: it writes a valid answer with an empty resources list.
    if (a.starts_with("--projects=")) projects = std::atoi(a.c_str() + 11);
    if (a.starts_with("--calls=")) calls = std::max(1, std::atoi(a.c_str() + 8));
    if (a == "--call-vs-curl") vs_curl = true;
  }
  // Writing the input comes first and ends the program, so --call-vs-curl beside it has no effect.
  // Binary mode keeps the bytes exactly as the benchmarks decode them.
  if (!write_input.empty()) {
    std::ofstream out(write_input, std::ios::binary);
    out << Input(projects);
    return out ? 0 : 1;
  }
  if (vs_curl) return CallVsCurl(calls);
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows and what remains is refused. The program's own flags
  // are still in argv, so --calls=5 without --call-vs-curl ends here with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
