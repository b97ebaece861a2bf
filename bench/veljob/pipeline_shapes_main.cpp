// The walk of one finished pipeline run of a given shape, in process, driven by
// bench/veljob/pipeline_shapes.sh: "wide" is N start nodes side by side, "chain" N nodes one after
// another, "loop" a loop of N iterations over one node with a log in each, "bare" that chain
// without log links, walked as the command walks a final run until its
// deadline (BARE_DEADLINE seconds, 25 by default: the first node is asked again every node retry
// pause, each time reading the record again); each node answers a log of LOG bytes. A scripted transport plays the pipelines service
// (no socket). Node logs go to standard output; the walk's wall and CPU time, peak threads, peak
// RSS and the requests (run reads, log reads) go to standard error. With --write the run's record
// is written to the file instead, for the peer (curl | jq) and for --serve; with --serve the
// service reads the record from that file as it answers, so, as behind a socket, the peak RSS is
// the client's alone. "print" prints the chain's logs as the logs command does (one after
// another, each as it is read; PRINT_SHAPE=loop prints the loop's record). With FOLLOW_WAIT set,
// the run is followed as `run-pipeline --wait FOLLOW_WAIT` follows it, in process (the service
// also answers the job, the run's creation, its polls, final at once, and an event log that
// starts the pipeline), its drain DRAIN seconds (60 by default): the final state's last read,
// the last walk and the naming of the nodes not printed included, and how far past
// max(FOLLOW_WAIT, final + drain) + 1 s it ended; LOG_DELAY_US answers each log that late.
//   veljob_pipeline_shapes <wide|chain|loop|bare|print> <nodes> <log-bytes> [--write FILE | --serve FILE]
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bench/common/process_stats.h"
#include "clisdk/cindral/terminal/ui.h"
#include "core/http.h"
#include "core/io.h"
#include "lib/json/json.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/veljob/pipelines/pipeline-run.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/extended_utils.h"

namespace veljob = tessel::plugin::commands::veljob;
namespace vu = tessel::plugin::commands::veljob::utils;
using tessel::json::Value;
using Steady = std::chrono::steady_clock;

namespace {

using ::tessel::bench::Threads;
using ::tessel::bench::CPUSeconds;

// The record made node by node, its manifest escaped as it is written (its texts hold no
// backslash and no control character): no tree of the whole run is ever held, so the process's
// peak is the walk's, not the making of its input.
std::string Record(bool chain, bool links, int nodes, bool loop = false) {
  std::string record = R"({"pipeline_runtime":{"flow_manifest":")";
  auto escaped = [&record](const std::string& text) {
    for (char c : text) {
      if (c == '"') record += '\\';
      record += c;
    }
  };
  if (loop) {
    // main: the loop node L over "body" (its run data names the run, so that the run's start is
    // found in main); body: X, with a log in each of its iterations.
    Value l = Value::MakeObject(), x = Value::MakeObject();
    l["id"] = "L";
    l["type"] = "super_node";
    l["subflow_ref"]["pipeline_id_ref"] = "body";
    l["app_data"]["pipeline_data"]["name"] = "L";
    l["app_data"]["run_data"]["status"] = "Completed";
    l["app_data"]["run_data"]["id"] = "aaaa-bbbb-cccc-dddd-eeee-l";
    x["id"] = "X";
    x["type"] = "execution_node";
    x["app_data"]["pipeline_data"]["name"] = "X";
    x["app_data"]["run_data"]["status"] = "Completed";
    Value& lits = l["app_data"]["run_data"]["iterations"] = Value::MakeArray();
    Value& xits = x["app_data"]["run_data"]["iterations"] = Value::MakeArray();
    for (int k = 0; k < nodes; ++k) {
      Value it = Value::MakeObject();
      it["iteration_number"] = k;
      it["status"] = "Completed";
      lits.as_array().push_back(it);
      it["log_url"] = fmt::format("/logs/X/{}", k);
      xits.as_array().push_back(std::move(it));
    }
    escaped(R"({"pipelines":[{"id":"main","nodes":[)" + tessel::json::ToCompact(l) + R"(]},{"id":"body","nodes":[)" +
            tessel::json::ToCompact(x) + "]}]}");
    record += "\"}}";
    return record;
  }
  escaped(R"({"pipelines":[{"id":"main","nodes":[)");
  for (int k = 0; k < nodes; ++k) {
    Value n = Value::MakeObject();
    const std::string id = fmt::format("n{}", k);
    n["id"] = id;
    n["type"] = "execution_node";
    if (chain && k > 0) {
      Value link = Value::MakeObject();
      link["node_id_ref"] = fmt::format("n{}", k - 1);
      Value port = Value::MakeObject();
      port["id"] = "inPort";
      port["links"] = Value::MakeArray();
      port["links"].as_array().push_back(std::move(link));
      n["inputs"] = Value::MakeArray();
      n["inputs"].as_array().push_back(std::move(port));
    }
    Value& app = n["app_data"];
    app["pipeline_data"]["name"] = id;
    app["pipeline_data"]["human_name"] = id;
    app["run_data"]["status"] = "Completed";
    if (links) app["run_data"]["log_url"] = "/logs/" + id;
    if (k > 0) record += ',';
    escaped(tessel::json::ToCompact(n));
  }
  escaped("]}]}");
  record += "\"}}";
  record.shrink_to_fit();
  return record;
}

class RunPlatform : public tessel::core::Transport {
 public:
  RunPlatform(std::string record, size_t log_bytes)
      : record_(std::make_shared<const std::string>(std::move(record))), log_bytes_(log_bytes) {}
  RunPlatform(const char* record_file, size_t log_bytes)
      : record_(std::make_shared<const std::string>()), record_file_(record_file), log_bytes_(log_bytes) {}
  tessel::Result<tessel::core::HttpResponse> RoundTrip(tessel::core::HttpRequest& request) override {
    tessel::core::HttpResponse r;
    r.status = 200;
    if (request.url.path.starts_with("/logs/")) {
      logs_.fetch_add(1);
      if (log_delay_.count() > 0) std::this_thread::sleep_for(log_delay_);
      r.body = std::make_unique<Filler>(log_bytes_);
      return r;
    }
    // The followed run's other services: the pipeline, its job, the run's creation and polls
    // (final at once), and an event log that starts the pipeline.
    const std::string& path = request.url.path;
    auto text = [&](std::string body) {
      r.header.Set("Content-Type", "application/json");
      r.body = tessel::core::MakeStringReader(std::move(body));
      return r;
    };
    if (path == "/apis/v1beta1/pipelines/pl-1") return text(R"({"id":"pl-1","name":"P"})");
    if (path == "/v2/jobs/j-1")
      return text(R"({"metadata":{"asset_id":"j-1"},"entity":{"job":{"asset_ref":"pl-1","asset_ref_type":"orchestration_flow"}}})");
    if (path == "/v2/jobs/j-1/runs/r-1" && request.method != "POST") {
      int64_t none = 0;
      (void)final_at_.compare_exchange_strong(none, Steady::now().time_since_epoch().count());
    }
    if (path == "/v2/jobs/j-1/runs" || path == "/v2/jobs/j-1/runs/r-1")
      return text(std::string(R"({"metadata":{"asset_id":"r-1"},"entity":{"job_run":{"runtime_job_id":"r-1","state":")") +
                  (request.method == "POST" ? "Starting" : "Completed") + R"("}}})");
    if (path == "/apis/v1beta1/runs/r-1/logs")
      return text(R"j({"logs":[{"created_at":"t0","event_type":"INFO","message":"Pipeline started (PipelineRun: aaaa-bbbb-cccc-dddd-eeee)"}]})j");
    reads_.fetch_add(1);
    if (!record_file_.empty()) {
      auto file = std::make_unique<FromFile>(record_file_);
      r.content_length = file->size();
      r.body = std::move(file);
      return r;
    }
    r.content_length = static_cast<int64_t>(record_->size());
    r.body = std::make_unique<Served>(record_);
    return r;
  }
  std::atomic<int> reads_{0}, logs_{0};
  // When the run was first answered final (steady ticks; 0 before).
  std::atomic<int64_t> final_at_{0};
  std::chrono::microseconds log_delay_{0};

 private:
  // A log of n bytes made as it is read, so the service side holds none of it.
  class Filler : public tessel::core::Reader {
   public:
    explicit Filler(size_t n) : left_(n) {}
    tessel::Result<size_t> Read(char* buf, size_t n) override {
      n = std::min(n, left_);
      std::memset(buf, 'x', n);
      left_ -= n;
      return n;
    }

   private:
    size_t left_;
  };
  // The record read in place: the service's one copy is all the process holds of it.
  class Served : public tessel::core::Reader {
   public:
    explicit Served(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
    tessel::Result<size_t> Read(char* buf, size_t n) override {
      n = std::min(n, text_->size() - at_);
      std::memcpy(buf, text_->data() + at_, n);
      at_ += n;
      return n;
    }

   private:
    std::shared_ptr<const std::string> text_;
    size_t at_ = 0;
  };
  // The record read from its file block by block: the service holds none of it.
  class FromFile : public tessel::core::Reader {
   public:
    explicit FromFile(const std::string& path) : in_(path, std::ios::binary) {
      in_.seekg(0, std::ios::end);
      size_ = static_cast<int64_t>(in_.tellg());
      in_.seekg(0);
    }
    int64_t size() const { return size_; }
    tessel::Result<size_t> Read(char* buf, size_t n) override {
      in_.read(buf, static_cast<std::streamsize>(n));
      return static_cast<size_t>(in_.gcount());
    }

   private:
    std::ifstream in_;
    int64_t size_ = 0;
  };
  const std::shared_ptr<const std::string> record_;
  const std::string record_file_;
  const size_t log_bytes_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 6 ? argv[4] : "";
  if ((argc != 4 && argc != 6) || (argc == 6 && mode != "--write" && mode != "--serve")) {
    fmt::print(stderr, "usage: veljob_pipeline_shapes <wide|chain|bare|print> <nodes> <log-bytes> [--write FILE | --serve FILE]\n");
    return 2;
  }
  const std::string shape = argv[1];
  const bool chain = shape != "wide";
  const char* print_shape = std::getenv("PRINT_SHAPE");
  const bool loop = shape == "loop" || (shape == "print" && print_shape && std::string(print_shape) == "loop");
  std::string record =
      mode == "--serve" ? std::string() : Record(chain, shape != "bare", std::stoi(argv[2]), loop);
  if (mode == "--write") {
    std::ofstream(argv[5]) << record;
    return 0;
  }
  std::stringstream in, out, err;
  tessel::utils::ExtendedUtils u(tessel::clisdk::terminal::NewUI(in, out, err));
  veljob::Service() = &u;
  auto config = tessel::test_support::OneProfile("http://127.0.0.1:9");
  veljob::InitServiceOrDie(config, u);
  auto platform = mode == "--serve" ? std::make_shared<RunPlatform>(argv[5], std::stoul(argv[3]))
                                    : std::make_shared<RunPlatform>(std::move(record), std::stoul(argv[3]));
  veljob::Settings& s = veljob::GetSettings();
  s.raw_transport = platform;
  // Each log answer that late (LOG_DELAY_US), so that the drain cuts the walk.
  if (const char* delay = std::getenv("LOG_DELAY_US")) platform->log_delay_ = std::chrono::microseconds(std::atoll(delay));
  if (const char* follow_wait = std::getenv("FOLLOW_WAIT"); follow_wait && shape != "print") {
    // The whole wait, as run-pipeline runs it: peak RSS, wall and CPU time of the command.
    tessel::plugin::commands::jobv2::InitServiceOrDie(config, u);
    veljob::Jobs()->Service->SetHTTPClient(std::make_shared<tessel::core::HttpClient>(platform));
    const char* drain = std::getenv("DRAIN");
    s.follower_wait = std::chrono::seconds(drain ? std::atoi(drain) : 60);
    const double cpu0 = CPUSeconds();
    const auto start = Steady::now();
    veljob::PipelineOutcome outcome = veljob::runPipeline(
        tessel::core::Context::Background(),
        {.project_id = "p-1", .pipeline_id = "pl-1", .job_id = "j-1", .wait = std::atoi(follow_wait),
         .authenticator = tessel::core::NewNoAuthAuthenticator()});
    const auto end = Steady::now();
    const double wall = std::chrono::duration<double>(end - start).count();
    // How far past max(W, final + drain) + 1 s the command ended.
    const Steady::time_point final_at{Steady::duration(platform->final_at_.load())};
    const double bound = std::max(static_cast<double>(std::atoi(follow_wait)),
                                  std::chrono::duration<double>(final_at - start).count() +
                                      std::chrono::duration<double>(s.follower_wait).count()) + 1;
    std::fflush(stdout);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    fmt::print(stderr, "{} of {} nodes followed: {:.2f} s wall ({:+.2f} s past the bound), {:.2f} s CPU, peak RSS {:.1f} MiB, "
                       "{} run reads, {} log reads, code {}{}{}\n",
               argv[1], argv[2], wall, wall - bound, CPUSeconds() - cpu0, ru.ru_maxrss / 1024.0, platform->reads_.load(),
               platform->logs_.load(), outcome.code, outcome.incomplete ? ", incomplete" : "",
               outcome.error ? ", " + outcome.context + ": " + outcome.error->message() : "");
    return outcome.error ? 1 : 0;
  }

  veljob::FollowedRun run("p-1", "", "r-1", tessel::core::NewNoAuthAuthenticator());
  {
    // The map as the wait makes it, from the run's first read through its one reader (not counted).
    auto flow = run.ReadDocument(vu::Task{{}, tessel::core::Context::Background()});
    if (!flow) return 1;
    auto pipelines = veljob::readPipeline((*flow)->flow);
    if (!pipelines) return 1;
    for (auto& p : *pipelines) run.pipelines[p.ID] = std::move(p);
    platform->reads_ = 0;
  }
  const double cpu0 = CPUSeconds();
  const auto start = Steady::now();
  std::atomic<bool> done{false};
  std::atomic<int> peak{0};
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak.load(), Threads());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  if (shape == "print") {
    (void)veljob::printPipelineLogs(run, tessel::core::Context::Background(), "r-1");
  } else {
    // A run that is final: a node without its log is asked again until the deadline, as the
    // command's own wait asks it.
    vu::Clock& clock = *s.clock;
    const char* bare_deadline = std::getenv("BARE_DEADLINE");
    vu::OnceDeadline deadline(shape != "bare" ? vu::Clock::kNever
                                              : clock.After(std::chrono::seconds(bare_deadline ? std::atoi(bare_deadline) : 25)));
    run.final = true;
    vu::TaskGroup group;
    group.Start([&](const vu::Task& task) {
      veljob::processParallel(run, task, "main", run.pipelines["main"].ParentNodes, {}, deadline);
    });
    group.join();
  }
  const double wall = std::chrono::duration<double>(Steady::now() - start).count();
  const double cpu = CPUSeconds() - cpu0;
  done = true;
  sampler.join();
  std::fflush(stdout);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  fmt::print(stderr, "{} of {} nodes: walk {:.2f} s wall, {:.2f} s CPU, peak threads {}, peak RSS {:.1f} MiB, "
                     "{} run reads, {} log reads\n",
             argv[1], argv[2], wall, cpu, peak.load() - 1, ru.ru_maxrss / 1024.0, platform->reads_.load(),
             platform->logs_.load());
  return 0;
}
