// A run record read from the service over a scripted transport (no socket), its manifest read in
// place in small segments from memory given back as it is read: once, and as the plain decode of
// the whole record reads it, backslash runs across segment edges included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "core/base_service.h"
#include "core/http.h"
#include "core/io.h"
#include "fakeplatform/test_env.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/model/codec.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/pipelines/flow-document.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using json::Value;

// A body whose read fails after `cut` bytes.
class CutBody : public core::Reader {
 public:
  CutBody(std::string text, size_t cut) : text_(std::move(text)), cut_(cut) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (at_ >= cut_) return Fail("connection reset by peer");
    n = std::min(n, cut_ - at_);
    std::memcpy(buf, text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t cut_, at_ = 0;
};

// Run records by id, and the reads of each; a record may be answered with a status of its own
// or cut short.
class Records : public core::Transport {
 public:
  void Set(const std::string& id, std::string body, int status = 200, std::optional<size_t> cut = std::nullopt) {
    std::lock_guard lock(mu_);
    bodies_[id] = std::move(body);
    statuses_[id] = status;
    cuts_[id] = cut;
    reads_[id] = 0;
  }
  int Reads(const std::string& id) {
    std::lock_guard lock(mu_);
    return reads_[id];
  }
  Result<core::HttpResponse> RoundTrip(core::HttpRequest& request) override {
    constexpr std::string_view kRuns = "/apis/v1beta1/runs/";
    std::lock_guard lock(mu_);
    core::HttpResponse r;
    r.header.Set("Content-Type", "application/json");
    const std::string& path = request.url.path;
    auto at = path.starts_with(kRuns) ? bodies_.find(path.substr(kRuns.size())) : bodies_.end();
    if (at == bodies_.end()) {
      r.status = 404;
      r.body = core::MakeStringReader(R"({"errors":[{"message":"no such run"}]})");
      return r;
    }
    ++reads_[at->first];
    r.status = statuses_[at->first];
    // Announced or not: the buffer is made at once or grown as the body comes.
    if (at->second.size() % 2 == 0) r.content_length = static_cast<int64_t>(at->second.size());
    if (auto cut = cuts_[at->first])
      r.body = std::make_shared<CutBody>(at->second, *cut);
    else
      r.body = core::MakeStringReader(at->second);
    return r;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, int> statuses_;
  std::map<std::string, std::optional<size_t>> cuts_;
  std::map<std::string, int> reads_;
};

class RunRecordReading : public ::testing::Test {
 protected:
  // The services are activated once a process.
  static void SetUpTestSuite() {
    static const bool started = [] {
      home_ = new fake::TempHome();
      u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
      Service() = u_;
      sdk::config::Configuration config = test_support::OneProfile("http://127.0.0.1:9");
      InitServiceOrDie(config, *u_);
      records_ = std::make_shared<Records>();
      return true;
    }();
    (void)started;
  }
  void SetUp() override {
    GetSettings() = Settings();
    GetSettings().raw_transport = records_;
  }
  void TearDown() override { GetSettings() = Settings(); }

  // The record served as `id`, read once in segments of `segment` bytes, its pages given back.
  static RunFlow Read(const std::string& id, const std::string& body, size_t segment) {
    records_->Set(id, body);
    return ReadRunFlow(core::Context::Background(), PipelineCall::kRun, "p-1", "", id, core::NewNoAuthAuthenticator(),
                       RecordReading{.segment = segment, .give_back_from = 0});
  }

  static inline fake::TempHome* home_ = nullptr;
  static inline ::tessel::utils::ExtendedUtils* u_ = nullptr;
  static inline std::stringstream in_, out_, err_;
  static inline std::shared_ptr<Records> records_;
};

// The plain road: the record decoded whole, then its manifest, and the document made of the records.
RunFlow Plain(const std::string& body) {
  RunFlow out;
  PipelineRunStatus status;
  if (Status st = DecodeAnswer(body, status); !st) {
    out.context = "Error marshaling response";
    out.error = st.error();
    return out;
  }
  OrchestrationFlow flow;
  if (Status st = DecodeAnswer(status.Runtime ? status.Runtime->FlowManifest : std::string(), flow); !st) {
    out.context = "Unable to read the pipeline nodes";
    out.error = st.error();
    return out;
  }
  out.flow = LeanFlow(flow);
  return out;
}

// Everything the document keeps, as one text: each node's app data as the record it reads as.
std::string Shown(const FlowDocument& flow) {
  std::string out;
  for (const FlowDocument::FlowPipeline& p : flow.pipelines) {
    out += fmt::format("pipeline {}\n", p.id);
    for (uint32_t i = 0; i < p.nodes.size(); ++i) {
      const FlowDocument::FlowNode& n = p.nodes[i];
      OfNode node = p.Node(i);
      out += fmt::format("node {}|{}|{}|{}|{}|links", p.Text(n.id), p.Text(n.type), p.Text(n.label), p.Text(n.ref),
                         json::ToCompact(lib::model::EncodeRecord(OfNode::Info(), &node)));
      for (uint32_t l = n.links_at; l < n.links_at + n.links; ++l) out += " " + std::string(p.Text(p.links[l]));
      out += "\n";
    }
    out += "by id";
    for (uint32_t i : p.by_id) out += fmt::format(" {}", i);
    out += "\n";
  }
  return out;
}

// `got` is what the plain road gives for `body`: the same failure and context, or the same document.
void ExpectAsPlain(const RunFlow& got, const std::string& body) {
  const RunFlow want = Plain(body);
  EXPECT_EQ(got.context, want.context);
  ASSERT_EQ(got.error.has_value(), want.error.has_value()) << (got.error ? got.error->message() : want.error->message());
  if (want.error) {
    EXPECT_EQ(got.error->message(), want.error->message());
    return;
  }
  const std::string a = Shown(got.flow), b = Shown(want.flow);
  if (a != b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] != b[at]) ++at;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    ADD_FAILURE() << "the documents differ at " << at << " of " << a.size() << " / " << b.size() << ": "
                  << a.substr(at > 40 ? at - 40 : 0, 80) << " | " << b.substr(at > 40 ? at - 40 : 0, 80);
  }
}

// The node's "inPort" linked from the node `from`.
void LinkFrom(Value& node, Value from) {
  Value link = Value::MakeObject();
  link["node_id_ref"] = std::move(from);
  Value port = Value::MakeObject();
  port["id"] = "inPort";
  port["links"] = Value::MakeArray();
  port["links"].as_array().push_back(std::move(link));
  node["inputs"] = Value::MakeArray();
  node["inputs"].as_array().push_back(std::move(port));
}

// A run record of one pipeline whose nodes' names are `names`, each node linked to the one before.
std::string Record(const std::vector<std::string>& names) {
  Value nodes = Value::MakeArray();
  for (size_t k = 0; k < names.size(); ++k) {
    Value n = Value::MakeObject();
    n["id"] = fmt::format("n{}", k);
    n["type"] = "execution_node";
    n["app_data"]["pipeline_data"]["name"] = names[k];
    n["app_data"]["run_data"]["status"] = "Completed";
    n["app_data"]["run_data"]["log_url"] = fmt::format("/logs/n{}", k);
    if (k > 0) LinkFrom(n, fmt::format("n{}", k - 1));
    nodes.as_array().push_back(std::move(n));
  }
  Value manifest = Value::MakeObject();
  manifest["pipelines"] = Value::MakeArray();
  Value p = Value::MakeObject();
  p["id"] = "main";
  p["nodes"] = std::move(nodes);
  manifest["pipelines"].as_array().push_back(std::move(p));
  Value r = Value::MakeObject();
  r["run"]["id"] = "r";
  r["pipeline_runtime"]["flow_manifest"] = json::ToCompact(manifest);
  return json::ToCompact(r);
}

// A run of backslashes longer than two pages (in the record each is four), so that the pages
// before a segment that ends in it have gone back: beginning at every offset of a segment and
// ending before each kind of character (a plain one, the name's end, escapes of a line feed and
// a quote, a character past ASCII), in segments of two sizes, the record is read once and as
// the plain road reads it.
TEST_F(RunRecordReading, ABackslashRunAcrossSegmentEdgesIsReadOnce) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const std::string run(page / 2 + 64, '\\');
  int reads = 0;
  for (const size_t segment : {size_t{16}, size_t{17}}) {
    for (const auto& [after, end] : std::vector<std::pair<std::string, std::string>>{
             {"a letter", "x"}, {"the end", ""}, {"a line feed", "\n"}, {"a quote", "\""}, {"an e acute", "\xc3\xa9"}}) {
      // past a segment's length, the letters before the run hold no place where a segment may end
      for (size_t pad = 0; pad < segment + 2; ++pad) {
        SCOPED_TRACE(fmt::format("segments of {}, {} before the run, {} after it", segment, pad, after));
        const std::string body = Record({"first", std::string(pad, 'a') + run + end, "last"});
        RunFlow got = Read("r-1", body, segment);
        EXPECT_EQ(records_->Reads("r-1"), 1);
        ExpectAsPlain(got, body);
        ++reads;
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_EQ(reads, 5 * (18 + 19));
}

// A decode in place ends between segments once its context is done (a large record's decode
// ends at the command's deadline, as its read does); a live context reads as the plain road.
TEST_F(RunRecordReading, ADecodeEndsWithItsContext) {
  const std::string body = Record({"first", std::string(4096, 'a'), "last"});
  auto live = core::Context::WithCancel();
  ExpectAsPlain(ReadRunRecord(body, RecordRoad::kInPlace, 16, live.get()), body);
  auto ended = core::Context::WithCancel();
  ended->Cancel();
  RunFlow got = ReadRunRecord(body, RecordRoad::kInPlace, 16, ended.get());
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.context, "Unable to read the pipeline nodes");
  EXPECT_EQ(got.error->message(), core::kContextCanceled);
  EXPECT_TRUE(got.flow.pipelines.empty());
}

// Generated records whose texts hold backslash runs of any length beside every kind of escape
// (a quote, a line feed, a slash, \u escapes, surrogate pairs), and now and then a node of the
// wrong kind: read in segments of any size from memory given back, each gives what the plain
// road gives; a record that decodes is read once.
TEST_F(RunRecordReading, GeneratedRecordsReadAsThePlainRoad) {
  std::mt19937 rng(20261230);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // A text of the manifest, as written in it (escapes included).
  auto text = [&] {
    std::string out;
    for (int k = pick(0, 6); k > 0; --k) {
      switch (pick(0, 7)) {
        case 0: {
          // mostly short runs, now and then one past a page of the record
          const int most = pick(0, 9) == 0 ? static_cast<int>(page) / 2 : 12;
          out += std::string(2 * static_cast<size_t>(pick(0, most)), '\\');
          break;
        }
        case 1: out += "\\\""; break;
        case 2: out += "\\n"; break;
        case 3: out += "\\/"; break;
        case 4: out += "\\u00e9\\u005c"; break;
        case 5: out += "\\ud83d\\ude00"; break;
        case 6: out += "\xc3\xa9"; break;
        default: out += std::string(static_cast<size_t>(pick(1, 40)), 'z'); break;
      }
    }
    return "\"" + out + "\"";
  };
  constexpr int kRecords = 200;
  int decoded = 0;
  for (int r = 0; r < kRecords; ++r) {
    SCOPED_TRACE(r);
    std::string pipelines;
    for (int q = pick(1, 2); q > 0; --q) {
      std::string nodes;
      const int count = pick(0, 5);
      for (int k = 0; k < count; ++k) {
        std::string node = pick(0, 60) == 0
                               ? "7"
                               : fmt::format(R"({{"id":"n{}","type":"execution_node","app_data":{{"componentLabelRef":{},)"
                                             R"("ui_data":{{"note":{}}},"pipeline_data":{{"name":{},"human_name":{}}},)"
                                             R"("run_data":{{"status":"Completed","log_url":{},"message":{}}}}}{}}})",
                                             k, text(), text(), text(), text(), text(), text(),
                                             k > 0 ? fmt::format(R"(,"inputs":[{{"id":"inPort","links":[{{"node_id_ref":"n{}"}}]}}])", pick(0, k - 1)) : "");
        nodes += (nodes.empty() ? "" : ",") + node;
      }
      pipelines += fmt::format(R"({}{{"id":"p{}","name":{},"nodes":[{}]}})", pipelines.empty() ? "" : ",", q, text(), nodes);
    }
    Value record = Value::MakeObject();
    record["run"]["id"] = "r";
    record["pipeline_runtime"]["flow_manifest"] = fmt::format(R"({{"pipelines":[{}],"primary_pipeline":{}}})", pipelines, text());
    const std::string body = json::ToCompact(record);
    const size_t segment = static_cast<size_t>(pick(0, 3) == 0 ? pick(1, 8) : pick(9, 300));
    SCOPED_TRACE(fmt::format("segments of {}", segment));
    RunFlow got = Read("r-2", body, segment);
    ExpectAsPlain(got, body);
    if (!got.error) {
      EXPECT_EQ(records_->Reads("r-2"), 1);
      ++decoded;
    }
    if (HasFailure()) {
      ADD_FAILURE() << body.substr(0, 2000);
      return;
    }
  }
  // Both roads taken: records that decode and records that fail.
  EXPECT_GT(decoded, kRecords / 2);
  EXPECT_LT(decoded, kRecords);
}

// Answers that fail before any decoding (an error status, a body cut short, one past the answer
// limit, an empty one) fail as the read into a text fails, with the same context and message.
TEST_F(RunRecordReading, FailedAnswersFailAsReadIntoAText) {
  const std::string record = Record({"a", "b"});
  struct Case {
    std::string name, body;
    int status = 200;
    std::optional<size_t> cut;
    int64_t limit = 0;  // the answer limit; 0: the default
  };
  const Case cases[] = {
      {"an error status", R"({"errors":[{"message":"no such run"}]})", 404},
      {"a status of its own", "upstream gone", 502},
      {"cut short", record, 200, record.size() / 2},
      {"cut before a byte", record, 200, size_t{0}},
      {"past the limit", record, 200, std::nullopt, static_cast<int64_t>(record.size() - 1)},
      {"at the limit", record, 200, std::nullopt, static_cast<int64_t>(record.size())},
      {"empty", ""},
  };
  const core::AnswerLimits limits = core::GetAnswerLimits();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::AnswerLimits here = limits;
    if (c.limit > 0) here.answer = c.limit;
    core::SetAnswerLimits(here);
    records_->Set("r-4", c.body, c.status, c.cut);
    RunFlow got = ReadRunFlow(core::Context::Background(), PipelineCall::kRun, "p-1", "", "r-4",
                              core::NewNoAuthAuthenticator(), RecordReading{.segment = 16, .give_back_from = 0});
    EXPECT_EQ(records_->Reads("r-4"), 1);
    RawRequest request = PipelineRequest(PipelineCall::kRun, "p-1", "", {}, {{"run_id", "r-4"}});
    RawAnswer text = pipelineGetRestAPI(core::NewNoAuthAuthenticator(), request, core::Context::Background());
    core::SetAnswerLimits(limits);
    if (text.error) {
      EXPECT_EQ(got.context, "Error invoking pipeline run get");
      ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->message(), text.error->message());
      const HTTPRequestError* want = AsHTTPRequestError(*text.error);
      const HTTPRequestError* have = AsHTTPRequestError(*got.error);
      ASSERT_TRUE(want && have);
      EXPECT_EQ(have->StatusCode, want->StatusCode);
      EXPECT_EQ(have->Response, want->Response);
    } else {
      ExpectAsPlain(got, text.body);
    }
  }
}

// Read into memory of its own, the record still shows in the HTTP trace as it was answered.
TEST_F(RunRecordReading, TheTraceShowsTheRecord) {
  const std::string body = Record({"a\\\\b", "c"});
  VelJobHTTPTrace() = true;
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  RunFlow got = Read("r-3", body, 16);
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  VelJobHTTPTrace() = false;
  EXPECT_NE(out.find(body), std::string::npos) << out;
  ExpectAsPlain(got, body);
}

// ---- naming what is not out, without a node's decode

// Generated documents of every kind of node (without app data or run data, plain with and
// without a log of their own, with iterations at every depth, "Run Pipeline" by label and by
// typed input, job nodes, loops and their bodies, skipped ones), some logs out and some not:
// the naming pass over each, as both decode roads keep it, names what the plain road names
// (every node decoded) and nothing else, in the same order, with the same marks.
class NamingNotOut : public RunRecordReading {};

TEST_F(NamingNotOut, NamesWithoutADecodeAsThePlainRoad) {
  // The followed run (a node naming it names a run already being printed).
  static constexpr std::string_view kFollowed = "f-f-f-f-1";
  std::mt19937 rng(20261231);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto status = [&] {
    static const char* const kStates[] = {"Completed", "Failed", "Running", "Skipped", "Cancelled", ""};
    return std::string(kStates[pick(0, 5)]);
  };
  // Run iterations `depth` levels deep at most, each with or without its own log.
  std::function<Value(int, const std::string&)> iterations = [&](int depth, const std::string& id) {
    Value list = Value::MakeArray();
    for (int k = pick(0, 3); k > 0; --k) {
      Value it = Value::MakeObject();
      it["iteration_number"] = static_cast<int64_t>(list.as_array().size());
      it["status"] = status();
      if (pick(0, 2) > 0) it["log_url"] = fmt::format("/logs/{}/{}", id, list.as_array().size());
      if (depth > 1 && pick(0, 2) == 0) it["iterations"] = iterations(depth - 1, id);
      list.as_array().push_back(std::move(it));
    }
    return list;
  };
  // A run data: none, with a log of its own, without, with iterations (and now and then a log of
  // its own beside them).
  auto run_data = [&](Value& app, const std::string& id) {
    const int how = pick(0, 4);
    if (how == 0) return;
    Value& rd = app["run_data"];
    rd["id"] = "rd-" + id;
    rd["status"] = status();
    if (how == 1 || (how == 4 && pick(0, 3) == 0)) rd["log_url"] = "/logs/" + id;
    if (how >= 3) rd["iterations"] = iterations(pick(1, 3), id);
  };
  auto typed = [](std::string_view name, std::string_view kind) {
    return *json::Parse(fmt::format(R"({{"name":"{}","type":{{"OrielPath":{{"asset_type":"{}"}}}}}})", name, kind));
  };
  // The job and run a node names, plain or by iteration.
  auto names_run = [&](Value& pd) {
    if (pick(0, 3) == 0) return;
    const std::string run = pick(0, 5) == 0 ? std::string(kFollowed) : fmt::format("n-n-n-n-{}", pick(0, 9));
    Value job = typed("j", "job"), out = typed("r", "job_run");
    job["value"] = "oriel:///projects/p/jobs/j-j-j-j-j";
    out["value"] = "oriel:///projects/p/job_runs/" + run;
    if (pick(0, 1) == 0) {
      Value its = Value::MakeArray();
      for (int k = pick(0, 3); k > 0; --k) {
        Value it = Value::MakeObject();
        it["iteration_number"] = static_cast<int64_t>(its.as_array().size());
        it["value"] = fmt::format("oriel:///projects/p/job_runs/{}{}", run, its.as_array().size());
        its.as_array().push_back(std::move(it));
      }
      job["iterations"] = its;
      out["iterations"] = std::move(its);
    }
    pd["outputs"] = Value::MakeArray();
    pd["outputs"].as_array().push_back(std::move(job));
    pd["outputs"].as_array().push_back(std::move(out));
  };
  // A manifest of up to four pipelines (the last ones the loops' bodies), up to nine nodes each.
  auto manifest = [&] {
    Value m = Value::MakeObject();
    m["pipelines"] = Value::MakeArray();
    const int pipelines = pick(0, 9) == 0 ? 0 : pick(1, 4);
    for (int q = 0; q < pipelines; ++q) {
      Value p = Value::MakeObject();
      p["id"] = fmt::format("p{}", q);
      p["nodes"] = Value::MakeArray();
      for (int k = pick(0, 9); k > 0; --k) {
        const std::string id = fmt::format("n{}", pick(0, 12));  // ids repeat now and then
        Value n = Value::MakeObject();
        n["id"] = id;
        n["type"] = "execution_node";
        const int kind = pick(0, 8);
        if (kind > 0) {
          Value& app = n["app_data"];
          app["pipeline_data"]["name"] = "name of " + id;
          if (kind > 1) run_data(app, id);
          if (kind == 4 || (kind == 5 && pick(0, 1) == 0)) app["componentLabelRef"] = "Run Pipeline";
          if (kind == 8) app["componentLabelRef"] = "Run Bash script";
          // (no member is added to `app` from here on: `pd` stays where it is)
          Value& pd = app["pipeline_data"];
          switch (kind) {
            case 4: names_run(pd); break;
            case 5:
              pd["inputs"] = Value::MakeArray();
              pd["inputs"].as_array().push_back(typed("f", "orchestration_flow"));
              names_run(pd);
              break;
            case 6:
              pd["inputs"] = Value::MakeArray();
              pd["inputs"].as_array().push_back(typed("f", pick(0, 1) == 0 ? "data_intg_flow" : "job"));
              names_run(pd);
              break;
            case 7: break;
            case 8:
              // a plain kind of its own, typed otherwise
              pd["inputs"] = Value::MakeArray();
              pd["inputs"].as_array().push_back(typed("f", "connection"));
              break;
            default: break;
          }
        }
        if (kind == 7) {
          n["type"] = "super_node";
          n["subflow_ref"]["pipeline_id_ref"] = fmt::format("p{}", pick(0, 4));
        }
        if (!p["nodes"].as_array().empty() && pick(0, 1) == 0) LinkFrom(n, p["nodes"].as_array().back()["id"]);
        p["nodes"].as_array().push_back(std::move(n));
      }
      m["pipelines"].as_array().push_back(std::move(p));
    }
    return json::ToCompact(m);
  };
  // One naming pass: each log named, in order, and the pass's own marks.
  auto named = [](FollowedRun& run, FlowDocument doc, bool plain, bool owner_final) {
    if (plain)
      for (FlowDocument::FlowPipeline& p : doc.pipelines)
        for (FlowDocument::FlowNode& n : p.nodes) n.naming = 0;
    auto read = std::make_shared<RunDocument::Read>();
    read->flow = std::move(doc);
    std::vector<std::string> calls;
    LogsPass pass{.naming = true, .doc = read};
    pass.sink = [&](std::string_view pipeline, std::string_view node, const IterationPath& path, bool nested) {
      calls.push_back(fmt::format("{} {} {} {}", pipeline, node, PathText(path), nested));
    };
    const RunProgress got = FollowRunLogs(run, utils::Task{}, std::string(kFollowed), {}, owner_final, pass);
    calls.push_back(fmt::format("read {} whole {} no address {} unread {}", got.read, got.whole, got.no_address,
                                got.unread.size()));
    return calls;
  };
  const IterationPath kPaths[] = {{}, {0}, {1}, {2}, {0, 0}, {0, 1}, {1, 0}, {0, 0, 0}, {1, 1, 0}};
  std::map<FlowDocument::Naming, int> roads;
  int names = 0;
  constexpr int kDocuments = 120;
  for (int d = 0; d < kDocuments; ++d) {
    SCOPED_TRACE(d);
    const std::string text = manifest();
    OrchestrationFlow flow;
    ASSERT_TRUE(DecodeAnswer(text, flow)) << text;
    auto by_nodes = ReadFlowManifest(text);
    ASSERT_TRUE(by_nodes) << text;
    const FlowDocument lean = LeanFlow(flow);
    for (const FlowDocument::FlowPipeline& p : lean.pipelines)
      for (const FlowDocument::FlowNode& n : p.nodes) ++roads[n.NamingRoad()];
    // Some logs out, at every path (and nested runs printed whole), some not.
    FollowedRun run("p-1", "", std::string(kFollowed), core::NewNoAuthAuthenticator());
    for (const FlowDocument::FlowPipeline& p : lean.pipelines)
      for (const FlowDocument::FlowNode& n : p.nodes)
        for (const IterationPath& path : kPaths) {
          if (pick(0, 2) == 0) run.nodeCache.AddLog({kFollowed, p.id}, p.Text(n.id), path);
          if (pick(0, 5) == 0) run.nodeCache.AddRun({kFollowed, p.id}, p.Text(n.id), path);
        }
    GetSettings().max_nesting = pick(0, 4) == 0 ? 1 : Settings().max_nesting;
    const bool owner_final = pick(0, 3) > 0;
    {
      SCOPED_TRACE(fmt::format("owner final {}", owner_final));
      const std::vector<std::string> want = named(run, lean, true, owner_final);
      EXPECT_EQ(named(run, *by_nodes, false, owner_final), want) << text;
      EXPECT_EQ(named(run, lean, false, owner_final), want) << text;
      EXPECT_EQ(named(run, *by_nodes, true, owner_final), want) << text;
      names += static_cast<int>(want.size()) - 1;
    }
    if (HasFailure()) return;
  }
  // Every road taken, and much named.
  for (const FlowDocument::Naming road : {FlowDocument::Naming::kDecode, FlowDocument::Naming::kNoRun,
                                          FlowDocument::Naming::kOwnLog, FlowDocument::Naming::kNoLog})
    EXPECT_GT(roads[road], kDocuments / 10) << static_cast<int>(road);
  EXPECT_GT(names, kDocuments);
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
