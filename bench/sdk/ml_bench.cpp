// Machine-learning client figures against the local platform:
//   ml_bench --call-vs-curl [--calls=N]   one DeploymentsList call (10 deployments) through the
//                                         generated client, next to the same GET made by curl
//   ml_bench --get-all [--pages=N] [--per-page=M] [--runs=R]
//                                         a pager's GetAll over N pages of M items: best time of
//                                         R walks, and the growth of the peak resident set over
//                                         the first walk (pages are made one at a time by the
//                                         platform's handler, so they are not counted)
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"

namespace {

using namespace tessel;
using namespace tessel::sdk::haldenmachinelearningv4;

// One deployment's JSON, fixed by i. The remainders make values repeat as in a real list and keep
// the day to one digit, which the 2024-05-0{2} pattern needs. For i = 60 the rev is 5, the day 07
// and the space space-7.
std::string Deployment(int i) {
  return fmt::format(
      R"({{"metadata":{{"id":"{0:08x}-6c1e-4b7a-9f00-{0:012x}","rev":"{1}","name":"deployment {0}","created_at":"2024-05-0{2}T08:09:10.123Z","modified_at":"2024-05-0{2}T09:00:00Z","space_id":"space-{3}","tags":["bench","t{3}"]}},)"
      R"("entity":{{"space_id":"space-{3}","name":"deployment {0}","description":"scores with the \"{0}\" model","asset":{{"id":"asset-{0}","rev":"{1}"}},)"
      R"("hardware_spec":{{"id":"hw-{3}","name":"S","num_nodes":1}},"online":{{"parameters":{{"serving_name":"serve_{0}"}}}},"deployed_asset_type":"model",)"
      R"("custom":{{"owner":"user{3}@example.com","retries":3}},"status":{{"state":"ready","serving_urls":["https://ml.example/v4/deployments/{0}/predictions"]}}}}}})",
      i, 1 + i % 7, 1 + i % 9, i % 53);
}

// Numbered like Deployment, with nested scoring references added. For i = 100 the rev is 3, the
// day 02 and the space space-47.
std::string Job(int i) {
  return fmt::format(
      R"({{"metadata":{{"id":"{0:08x}-3d2a-4f1b-8e00-{0:012x}","rev":"{1}","name":"job definition {0}","created_at":"2024-05-0{2}T08:09:10.123Z","modified_at":"2024-05-0{2}T09:00:00Z","space_id":"space-{3}","tags":["bench","t{3}"],"description":"nightly scoring of batch {0}"}},)"
      R"("entity":{{"deployment":{{"id":"deployment-{0}"}},"hardware_spec":{{"id":"hw-{3}","name":"M","num_nodes":2}},"custom":{{"owner":"user{3}@example.com","retries":3}},)"
      R"("scoring":{{"input_data_references":[{{"type":"data_asset","location":{{"href":"/v2/assets/in-{0}?space_id=space-{3}"}}}}],)"
      R"("output_data_reference":{{"type":"data_asset","location":{{"name":"out-{0}.csv"}}}},"environment_variables":{{"MODE":"batch"}}}}}}}})",
      i, 1 + i % 7, 1 + i % 9, i % 53);
}

// A started platform and a client bound to it. ok turns true only after every step has worked, so
// callers must test it before they use client, which is null otherwise. client is declared after
// platform and so is released before the server goes away.
struct Local {
  fake::Platform platform;
  std::shared_ptr<HaldenMachineLearningV4> client;
  bool ok = false;
  Local() {
    if (!platform.Start()) return;
    HaldenMachineLearningV4Options o;
    o.URL = platform.http_url();
    o.Authenticator = core::NewNoAuthAuthenticator();
    // The same version date is written out in CallVsCurl's URL; change both together or the two
    // requests differ.
    o.Version = *lib::datetime::ParseDate("2021-12-01");
    auto c = NewHaldenMachineLearningV4(o);
    if (!c) return;
    client = *c;
    ok = true;
  }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Gives the command's exit code, or -1 when the shell could not be started or was ended by a
// signal. Callers take anything but 0 as failure.
int Run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A high-water mark that never falls: the difference of two readings shows only growth above the
// earlier peak, not the memory in use.
long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Times one request three ways: through the client with decoding, with a curl process for each
// request, and with one curl process for all of them. Each total is divided by its own number of
// requests.
int CallVsCurl(int calls) {
  Local local;
  if (!local.ok) return 1;
  std::string page = R"({"limit":10,"first":{"href":"/v4/deployments?space_id=s"},"resources":[)";
  for (int i = 0; i < 10; ++i) page += (i ? "," : "") + Deployment(i);
  page += "]}";
  local.platform.AddRoute("GET", "/v4/deployments", {fake::Answer::Json(200, page)});
  auto o = local.client->NewDeploymentsListOptions();
  o->SetSpaceID("s");
  (void)local.client->DeploymentsList(o.get());  // warm up: connection and first decode
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    auto [list, resp, err] = local.client->DeploymentsList(o.get());
    // Checking the ten items makes sure that each timed call decoded a full page; an error or an
    // empty page ends the run instead of giving a flattering time.
    if (err || !list || list->Resources->size() != 10) {
      fmt::print(stderr, "DeploymentsList failed: {}\n", err ? err->message() : "no page");
      return 1;
    }
  }
  const double ours = Seconds(std::chrono::steady_clock::now() - t0) / calls;
  local.platform.Clear();
  const std::string url = local.platform.http_url() + "/v4/deployments?space_id=s&version=2021-12-01";
  // --noproxy keeps a proxy set in the environment out of the local request. The semicolon after
  // ML-Instance-ID is curl's way to send a header with an empty value, and the single quotes keep
  // the shell from reading it as a separator.
  const std::string head = "curl -s --noproxy '*' -H 'Accept: application/json' -H 'ML-Instance-ID;'";
  // Each run costs a process start, so at most 50 are made: --calls=200 gives 200 client calls but
  // 50 curl runs, and the curl means divide by 50.
  const int curl_runs = std::min(calls, 50);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < curl_runs; ++i)
    if (Run(fmt::format("{} -o /dev/null '{}'", head, url)) != 0) return 1;
  // This mean includes the shell that system() starts, curl's own start and a new connection.
  const double curl_each = Seconds(std::chrono::steady_clock::now() - t0) / curl_runs;
  std::string many = head;
  // curl pairs each -o with one URL, so the option is repeated. Within one process curl can keep
  // the connection open, and the start-up cost is spread over all the requests.
  for (int i = 0; i < curl_runs; ++i) many += fmt::format(" -o /dev/null '{}'", url);
  t0 = std::chrono::steady_clock::now();
  if (Run(many) != 0) return 1;
  const double curl_reuse = Seconds(std::chrono::steady_clock::now() - t0) / curl_runs;
  fmt::print("DeploymentsList (10 deployments, {} bytes) through the client: {:.1f} us per call ({} calls, decoded)\n",
             page.size(), ours * 1e6, calls);
  // The ratio is the client's time over curl's, so a figure below 1 means the client was quicker:
  // 200 us against 5000 us prints 0.040.
  fmt::print("same GET, one curl process each:    {:.1f} us  -> ratio {:.3f}\n", curl_each * 1e6, ours / curl_each);
  fmt::print("same GET, one curl process for all: {:.1f} us  -> ratio {:.3f}\n", curl_reuse * 1e6, ours / curl_reuse);
  return 0;
}

int GetAll(int pages, int per_page, int runs) {
  Local local;
  if (!local.ok) return 1;
  // Page k links to page k+1 by its start token; the last page has no next link.
  const std::string base = local.platform.http_url();
  // Captures by value, so the handler keeps its own copies of the counts and the base URL.
  local.platform.AddHandler("GET", "/v4/deployment_job_definitions", [=](const fake::RecordedRequest& r) {
    // A request without a start token gets page 0.
    const int k = std::atoi(r.QueryParam("start").value_or("0").c_str());
    std::string body = fmt::format(R"({{"total_count":{},"limit":{},"first":{{"href":"{}/v4/deployment_job_definitions"}},)",
                                   pages * per_page, per_page, base);
    // With 3 pages, page 0 links to start=1 and page 1 to start=2; page 2 has no link, which ends
    // the walk.
    if (k + 1 < pages) body += fmt::format(R"("next":{{"href":"/v4/deployment_job_definitions?limit={}&start={}"}},)", per_page, k + 1);
    body += R"("resources":[)";
    for (int i = 0; i < per_page; ++i) body += (i ? "," : "") + Job(k * per_page + i);
    body += "]}";
    return fake::Answer::Json(200, std::move(body));
  });
  // Measures the items' JSON by building it once more, page by page, each page freed before the
  // next. The sum includes commas and the short opening of each page, but not the links the
  // handler adds.
  size_t answer_bytes = 0;
  for (int k = 0; k < pages; ++k) {
    std::string one = R"({"resources":[)";
    for (int i = 0; i < per_page; ++i) one += (i ? "," : "") + Job(k * per_page + i);
    answer_bytes += one.size();
  }
  auto o = local.client->NewDeploymentJobDefinitionsListOptions("space");
  o->SetLimit(per_page);
  // Taken after the loop above, so that the memory of building one page is already in the peak and
  // is not put down to the walk.
  const long before = PeakKiB();
  // A starting value above any real walk, so the first run replaces it. main makes sure there is
  // at least one run.
  double best = 1e9;
  long grown = 0;
  for (int run = 0; run < runs; ++run) {
    // Clear runs between registering the handler and each walk, so the benchmark relies on it
    // leaving handlers in place.
    local.platform.Clear();
    // Each walk gets a new pager, made before the clock starts.
    auto pager = local.client->NewDeploymentJobDefinitionsListPager(o.get());
    if (!pager) return 1;
    auto t0 = std::chrono::steady_clock::now();
    auto all = (*pager)->GetAll();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
    if (!all || all->size() != static_cast<size_t>(pages * per_page)) {
      fmt::print(stderr, "GetAll failed: {}\n", all ? fmt::format("{} items", all->size()) : all.error().message());
      return 1;
    }
    // Only the first walk tells the growth: later ones can reuse memory already obtained, and the
    // peak does not fall between them.
    if (run == 0) grown = PeakKiB() - before;
  }
  fmt::print("GetAll over {} pages of {} deployment job definitions ({:.1f} MB of items as JSON): best of {} walks {:.1f} ms "
             "({:.2f} ms per page)\n",
             pages, per_page, answer_bytes / 1e6, runs, best * 1e3, best * 1e3 / pages);
  // The readings are in KiB, so they are multiplied by 1024 before being set against bytes: a
  // growth of 51200 KiB over 20,000,000 bytes of JSON prints 2.62 x.
  fmt::print("peak resident set: {:.1f} MB before the walk, +{:.1f} MB over the first walk ({:.2f} x the items' JSON)\n",
             before / 1024.0, grown / 1024.0, grown * 1024.0 / answer_bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 200, pages = 100, per_page = 100, runs = 5;
  bool vs_curl = false, get_all = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The counts are divisors in the means above, so a zero, a negative or an unreadable number
    // becomes 1.
    if (a.starts_with("--calls=")) calls = std::max(1, std::atoi(a.c_str() + 8));
    if (a.starts_with("--pages=")) pages = std::max(1, std::atoi(a.c_str() + 8));
    if (a.starts_with("--per-page=")) per_page = std::max(1, std::atoi(a.c_str() + 11));
    if (a.starts_with("--runs=")) runs = std::max(1, std::atoi(a.c_str() + 7));
    if (a == "--call-vs-curl") vs_curl = true;
    if (a == "--get-all") get_all = true;
  }
  // When both modes are given, this one wins. With neither, the usage text is printed and the exit
  // code is 2.
  if (vs_curl) return CallVsCurl(calls);
  if (get_all) return GetAll(pages, per_page, runs);
  fmt::print(stderr, "usage: ml_bench --call-vs-curl [--calls=N] | --get-all [--pages=N] [--per-page=M] [--runs=R]\n");
  return 2;
}
