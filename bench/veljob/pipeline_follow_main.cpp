// One pipeline run followed in process, driven by bench/veljob/pipeline_follow.sh: 200 nodes in 4
// parallel branches, one of them through a loop of LOOP iterations over a body of 4 nodes, each
// node final at its own point of the run and answering a log of LOG bytes. A scripted transport
// plays the pipelines service (no socket). Prints the run's duration, the walk's wall and CPU
// time, peak threads and the requests a second; node logs go to standard output.
//   veljob_pipeline_follow <run-ms> <retry-ms> <log-bytes> <loop-iterations>
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bench/common/process_stats.h"
#include "clisdk/cindral/terminal/ui.h"
#include "core/http.h"
#include "core/io.h"
#include "lib/json/json.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/extended_utils.h"

namespace veljob = tessel::plugin::commands::veljob;
using tessel::json::Value;
using Steady = std::chrono::steady_clock;

namespace {

using ::tessel::bench::Threads;
using ::tessel::bench::CPUSeconds;

constexpr int kBranches = 4;
// Counts the nodes of "main" only; the kBody nodes of the loop come on top. It has to be a
// multiple of kBranches, as Record divides the two as integers: 200 / 4 gives 50 nodes a branch.
constexpr int kNodes = 200;
constexpr int kBody = 4;

// Plays the run from the clock alone: each record is worked out from the time since construction,
// so no state moves from one answer to the next. Everything but the atomic counter is const, which
// lets several tasks call RoundTrip at once without a lock.
class RunPlatform : public tessel::core::Transport {
 public:
  RunPlatform(std::chrono::milliseconds run, size_t log_bytes, int iterations)
      : run_(run), log_(log_bytes, 'x'), iterations_(iterations), start_(Steady::now()) {}
  tessel::Result<tessel::core::HttpResponse> RoundTrip(tessel::core::HttpRequest& request) override {
    // Logs and records count alike, from construction on, so main's first read is in the total
    // too.
    requests_.fetch_add(1);
    tessel::core::HttpResponse r;
    r.status = 200;
    if (request.url.path.starts_with("/logs/")) {
      r.body = tessel::core::MakeStringReader(log_);
      return r;
    }
    r.body = tessel::core::MakeStringReader(Record());
    return r;
  }
  int requests() const { return requests_.load(); }
  bool over() const { return Steady::now() - start_ >= run_; }

 private:
  // Node k of a branch of n is final at (k + 1) / n of the run; iteration i of the loop body at
  // (i + 1) / iterations of the loop's share.
  double Done() const { return std::chrono::duration<double>(Steady::now() - start_) / run_; }
  // A non-empty loop makes the node a super_node that points at the pipeline of that id. With
  // iterations_done at -1 the node gets no iterations array at all, while 0 gives it an empty one,
  // which is how a body node looks before the loop begins.
  Value Node(const std::string& id, const std::string& from, bool final, const std::string& loop = {},
             int iterations_done = -1) const {
    Value n = Value::MakeObject();
    n["id"] = id;
    n["type"] = loop.empty() ? "execution_node" : "super_node";
    if (!loop.empty()) n["subflow_ref"]["pipeline_id_ref"] = loop;
    // The first node of a branch has no inputs, so "main" has one start node for each branch.
    if (!from.empty()) {
      Value link = Value::MakeObject();
      link["node_id_ref"] = from;
      Value port = Value::MakeObject();
      port["id"] = "inPort";
      port["links"] = Value::MakeArray();
      port["links"].as_array().push_back(std::move(link));
      n["inputs"] = Value::MakeArray();
      n["inputs"].as_array().push_back(std::move(port));
    }
    // app and rd refer into n. No key is added to n after app is taken, nor to app after rd is
    // taken, so neither reference can be left dangling by an insertion beside it.
    Value& app = n["app_data"];
    app["pipeline_data"]["name"] = id;
    app["pipeline_data"]["human_name"] = id;
    Value& rd = app["run_data"];
    rd["status"] = final ? "Completed" : "Running";
    // The link is there while the node is still Running, so the status alone tells whether it is
    // final.
    rd["log_url"] = "/logs/" + id;
    if (iterations_done >= 0) {
      rd["iterations"] = Value::MakeArray();
      for (int i = 0; i < iterations_done; ++i) {
        Value it = Value::MakeObject();
        it["iteration_number"] = i;
        it["status"] = "Completed";
        it["log_url"] = fmt::format("/logs/{}/{}", id, i);
        rd["iterations"].as_array().push_back(std::move(it));
      }
    }
    return n;
  }
  std::string Record() const {
    // Read once, so that all nodes of one record show the same instant of the run.
    const double done = Done();
    const int per = kNodes / kBranches;
    Value main = Value::MakeObject();
    main["id"] = "main";
    main["nodes"] = Value::MakeArray();
    // With 50 nodes a branch the loop is node 25, and its share of the run goes from 0.50 to 0.52.
    const int loop_at = per / 2;
    double loop_from = static_cast<double>(loop_at) / per, loop_to = static_cast<double>(loop_at + 1) / per;
    for (int b = 0; b < kBranches; ++b)
      for (int k = 0; k < per; ++k) {
        const std::string id = fmt::format("b{}n{}", b, k);
        const std::string from = k == 0 ? "" : fmt::format("b{}n{}", b, k - 1);
        // Node 0 turns final at 0.02 of the run and node 49 at 1.0, in step across the branches.
        const bool final = done >= static_cast<double>(k + 1) / per;
        const bool loop = b == kBranches - 1 && k == loop_at;
        main["nodes"].as_array().push_back(Node(id, from, final, loop ? "body" : ""));
      }
    // the body's nodes gain an iteration at each step of the loop's share of the run
    int iterations = 0;
    // The cast drops the unfinished iteration: with 10 iterations and done at 0.513, 0.65 of the
    // loop's share has passed and 6 are listed. Past the share the count stays at iterations_, as
    // done keeps growing.
    if (done >= loop_to) iterations = iterations_;
    else if (done > loop_from) iterations = static_cast<int>((done - loop_from) / (loop_to - loop_from) * iterations_);
    Value body = Value::MakeObject();
    body["id"] = "body";
    body["nodes"] = Value::MakeArray();
    // Body nodes say Completed from the first record on; what grows is their list of iterations,
    // the same length in all four.
    for (int k = 0; k < kBody; ++k)
      body["nodes"].as_array().push_back(
          Node(fmt::format("e{}", k), k == 0 ? "" : fmt::format("e{}", k - 1), true, "", iterations));
    Value flow = Value::MakeObject();
    flow["pipelines"] = Value::MakeArray();
    flow["pipelines"].as_array().push_back(std::move(main));
    flow["pipelines"].as_array().push_back(std::move(body));
    Value record = Value::MakeObject();
    // The manifest goes in as a string that itself holds JSON, so a reader has to decode twice:
    // the record, then the flow.
    record["pipeline_runtime"]["flow_manifest"] = tessel::json::ToCompact(flow);
    return tessel::json::ToCompact(record);
  }

  const std::chrono::milliseconds run_;
  const std::string log_;
  const int iterations_;
  const Steady::time_point start_;
  std::atomic<int> requests_{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fmt::print(stderr, "usage: veljob_pipeline_follow <run-ms> <retry-ms> <log-bytes> <loop-iterations>\n");
    return 2;
  }
  const std::chrono::milliseconds run_ms(std::stol(argv[1])), retry(std::stol(argv[2]));
  std::stringstream in, out, err;
  tessel::utils::ExtendedUtils u(tessel::clisdk::terminal::NewUI(in, out, err));
  veljob::Service() = &u;
  auto config = tessel::test_support::OneProfile("http://127.0.0.1:9");
  veljob::InitServiceOrDie(config, u);
  // The run's clock starts here, before the first read below, so the walk may measure slightly
  // less than run-ms.
  auto platform = std::make_shared<RunPlatform>(run_ms, std::stoul(argv[3]), std::stoi(argv[4]));
  veljob::Settings& s = veljob::GetSettings();
  s.raw_transport = platform;
  // the pauses scaled as the run is: the node's own tries and the walk's asks
  s.node_retry = retry;
  // Whole milliseconds: a retry of 200 gives pauses of 20, and one below 10 gives no pause at all.
  s.log_pause = retry / 10;
  s.iteration_pause = retry / 10;

  veljob::FollowedRun run("p-1", "", "r-1", tessel::core::NewNoAuthAuthenticator());
  {
    veljob::RunFlow flow = veljob::ReadRunFlow(tessel::core::Context::Background(), veljob::PipelineCall::kRun, "p-1",
                                               "", "r-1", run.authenticator);
    if (flow.error) return 1;
    auto pipelines = veljob::readPipeline(flow.flow);
    if (!pipelines) return 1;
    // The key is read from p before the assignment moves p's contents out, so p.ID is still intact
    // here.
    for (auto& p : *pipelines) run.pipelines[p.ID] = std::move(p);
  }
  // Taken after the pipelines are mapped, so that the setup and the first read stay out of the
  // walk's CPU and wall time.
  const double cpu0 = CPUSeconds();
  const auto start = Steady::now();
  std::atomic<bool> done{false};
  // A plain int is enough: only the sampler writes it while it runs, and main reads it after the
  // join. A thread that lives for less than the 5 ms between samples can be missed.
  int peak = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak, Threads());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  {
    // Declared before the group, so it outlives the tasks that hold it by reference. With kNever
    // the walk is not cut short by time.
    tessel::plugin::commands::veljob::utils::OnceDeadline deadline(tessel::plugin::commands::veljob::utils::Clock::kNever);
    tessel::plugin::commands::veljob::utils::TaskGroup group;
    group.Start([&](const tessel::plugin::commands::veljob::utils::Task& task) {
      veljob::processParallel(run, task, "main", run.pipelines["main"].ParentNodes, {}, deadline);
    });
    // Waits for the walk, so the times below cover all of it and nothing uses run or deadline
    // afterwards.
    group.join();
  }
  // Both figures are taken before the sampler is joined, as its last sleep would otherwise add up
  // to 5 ms or so.
  const double wall = std::chrono::duration<double>(Steady::now() - start).count();
  const double cpu = CPUSeconds() - cpu0;
  done = true;
  sampler.join();
  // Pushes out the node logs still buffered before the summary is printed, outside the measured
  // time.
  std::fflush(stdout);
  // CPU is set against the length of the scripted run, requests against the walk's wall time: 0.5
  // s of CPU in a run of 10 s prints 0.050. One is taken off the peak for the sampler's own
  // thread.
  fmt::print(stderr, "run {:.2f} s, walk {:.2f} s wall, {:.2f} s CPU ({:.3f} CPU s per run s), peak threads {}, "
                     "{} requests, {:.0f} a second\n",
             run_ms.count() / 1000.0, wall, cpu, cpu / (run_ms.count() / 1000.0), peak - 1, platform->requests(),
             platform->requests() / wall);
  return 0;
}
