// The hand-written run commands in process against the local test platform: run creation with
// job reuse, the scripted states of a run and its waiting, `run wait`, the streamed log lines
// and the result download.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/colors.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::jobv2 {
namespace {

using fake::Answer;
using std::chrono::milliseconds;

// The reason fragment carries its own leading comma, so it can be spliced straight after the
// state, and an empty reason leaves out the whole status_reason member. Both texts go into the
// JSON unescaped. Every answer names the run r-1, the id that the poll and log routes below are
// built on.
Answer RunAnswer(std::string_view state, std::string_view reason = "") {
  std::string status = reason.empty() ? "" : fmt::format(R"(,"status_reason":{{"code":"c","message":"{}"}})", reason);
  return Answer::Json(200, fmt::format(R"({{"metadata":{{"asset_id":"r-1"}},"entity":{{"job_run":{{"state":"{}"{}}}}}}})",
                                       state, status));
}
Answer Broken() { return Answer::Json(500, R"({"errors":[{"code":"internal","message":"disk on fire"}]})"); }
// The name is inserted as it stands, so a caller whose name holds quotes must pass it already
// escaped for JSON, as the quoted-phrase check does with a \"b\".
Answer Hits(std::string_view name, std::string_view id) {
  return Answer::Json(200, fmt::format(R"({{"total_rows":1,"results":[{{"metadata":{{"name":"{}","asset_id":"{}"}}}}]}})",
                                       name, id));
}
Answer NoHits() { return Answer::Json(200, R"({"total_rows":0,"results":[]})"); }
// The reason text matters as well as the status: the case of a second refusal expects to find it
// on the error stream.
Answer Exists() {
  return Answer::Json(400, R"({"reason":"A job with the same name already exists in the space.","code":400})");
}

// Runs real commands against a local server. Properties, wait settings, the download function and
// the package state are shared by the whole process, so whatever SetUp or a test changes there has
// to be put back in TearDown, or it leaks into the next test.
class JobRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected output is compared as plain text, so the terminal's own colour codes must not
    // appear in it.
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    for (const char* s : {"JOB", "TOVRIN"}) {
      lib::props::Set(std::string(s) + "_URL", platform_.http_url());
      lib::props::Set(std::string(s) + "_AUTH_TYPE", "noauth");
    }
    ResetPackageState();
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    // A reference to the process-wide settings, not a copy: the values must be saved before the
    // next lines overwrite them.
    utils::WaitSettings& s = utils::GetWaitSettings();
    saved_ = s;
    s.interval = milliseconds(2000);
    // Records the pause instead of sleeping, so a wait of many polls finishes at once and the
    // tests can count its pauses. The function holds this fixture's address and must not outlive
    // it.
    s.sleep = [this](milliseconds d) { pauses_.push_back(d); };
    saved_download_ = DownloadResultThroughAssetFiles();
  }
  // Restoring is more than tidiness: the sleep function points at this fixture, and the download
  // function set by DownloadResults refers to that test's local variables. Both would dangle if a
  // later test called them.
  void TearDown() override {
    utils::GetWaitSettings() = saved_;
    DownloadResultThroughAssetFiles() = saved_download_;
    for (const char* s : {"JOB", "TOVRIN"}) {
      lib::props::Unset(std::string(s) + "_URL");
      lib::props::Unset(std::string(s) + "_AUTH_TYPE");
    }
    ResetPackageState();
  }

  // Walks the whole command tree and gives an --async flag to each command annotated for it. All
  // these flags write to one shared variable, which is why Exec sets it to false before each run.
  // A failed ASSERT_TRUE leaves only the current level of the recursion.
  void AddAsyncFlags(lib::cli::Command& command) {
    for (const auto& child : command.children()) {
      auto a = child->Annotation("x-cli-generate-async-handler");
      if (a && *a == "true") {
        ASSERT_TRUE(child->AddFlag({.kind = lib::cli::FlagKind::kBool, .name = "async", .target = u_->ExposeAsyncVar()}));
      }
      AddAsyncFlags(*child);
    }
  }

  // Runs one command line from a clean start and returns its exit status: 0 for success, 2 when
  // Execute hands back an error, otherwise the code carried by ProcessExit. An expected 1 in these
  // tests therefore means the command ended itself, not that its arguments were rejected by
  // Execute.
  int Exec(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    pauses_.clear();
    // Tests add their routes before calling Exec, so this has to forget the recorded requests
    // while the routes stay in place.
    platform_.Clear();
    // The same u_ serves several commands within a test, so a format or async choice left by the
    // previous one must not carry over.
    u_->SetOutputFormat("table");
    *u_->ExposeAsyncVar() = false;
    auto root = GetAllCommands(*u_);
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    AddAsyncFlags(*root);
    try {
      auto result = root->Execute(args);
      if (!result.status) return 2;
      return 0;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }
  // Counts requests since the last Exec. The path is matched without the query string: the search
  // is found here although its target ends in ?space_id=s-1.
  size_t Count(std::string_view method, std::string_view path) const { return platform_.Requests(method, path).size(); }

  fake::TempHome home_;
  fake::Platform platform_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  // Declared after the streams its UI was built on. Members are destroyed in reverse order, so it
  // goes away before they do.
  std::unique_ptr<utils::ExtendedUtils> u_;
  utils::WaitSettings saved_;
  ResultDownload saved_download_;
  // One entry for each pause the wait asked for during the last Exec.
  std::vector<milliseconds> pauses_;
};

// Names the job by id, so the cases using it expect no search and no job creation.
const std::vector<std::string> kById = {"run", "create", "--job-id", "j-1", "--space-id", "s-1", "--job-run", "{}"};
// Names the job by its definition. The name "nightly" is what a search hit must equal exactly for
// that job to be reused.
const std::vector<std::string> kByJob = {"run", "create", "--space-id", "s-1", "--job-run", "{}", "--job",
                                         R"({"name":"nightly","configuration":{}})"};

// Each case scripts the server's answers and then checks the exit status, the number of requests
// of each kind, and pieces of both output streams. The request counts are what prove which path
// was taken, since several paths end in the same visible result.
TEST_F(JobRuns, CreateReusesOrCreatesTheJobAndWaits) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Answers are served in order and the last one repeats. A single Broken() thus serves all six
    // polls of the case that gives up, and one NoHits() answers both searches of the case refused
    // twice.
    std::vector<Answer> search, create, reads;
    // Empty when no run may be started; the run and poll counts are then not checked.
    std::string job;  // the job whose run is started
    int code;
    size_t searches, creates, reads_made;
    std::vector<std::string> out_has, err_has;
  } cases[] = {
      {"--job-id: no search; polled until done, then the log lines and the run", kById, {NoHits()}, {Exists()},
       {RunAnswer("Queued"), RunAnswer("Running"), RunAnswer("Completed")}, "j-1", 0, 0, 0, 3,
       {"...\nl1\nl2\n", "r-1"}, {}},
      {"--job found by its exact name", kByJob, {Hits("nightly", "j-found")}, {Exists()}, {RunAnswer("Completed")},
       "j-found", 0, 1, 0, 1, {}, {}},
      {"a hit with another name is ignored: the job is created", kByJob, {Hits("nightly copy", "j-other")},
       {Answer::Json(201, R"({"metadata":{"asset_id":"j-new"}})")}, {RunAnswer("Completed")}, "j-new", 0, 1, 1, 1, {}, {}},
      {"not found: the job is created", kByJob, {NoHits()}, {Answer::Json(201, R"({"metadata":{"asset_id":"j-new"}})")},
       {RunAnswer("Completed")}, "j-new", 0, 1, 1, 1, {}, {}},
      {"a create refused as existing searches again", kByJob, {NoHits(), Hits("nightly", "j-2")}, {Exists()},
       {RunAnswer("Completed")}, "j-2", 0, 2, 1, 1, {}, {}},
      {"a second refusal ends the command with the reason", kByJob, {NoHits()}, {Exists()}, {RunAnswer("Completed")}, "", 1,
       2, 2, 0, {}, {"Unable to create job instance:\nA job with the same name already exists in the space."}},
      {"Failed: the run's reason is the error, the run goes to the error stream", kById, {}, {}, {RunAnswer("Failed", "out of memory")},
       "j-1", 1, 0, 0, 1, {"l1\n", "Error response body"}, {"out of memory", "r-1"}},
      {"Canceled: printed, then status 1", kById, {}, {}, {RunAnswer("Canceled")}, "j-1", 1, 0, 0, 1, {"r-1"},
       {"Job run not completed:\nthe job run 'r-1' ended in the state \"Canceled\""}},
      {"CompletedWithErrors: printed, then status 1", kById, {}, {}, {RunAnswer("CompletedWithErrors")}, "j-1", 1, 0, 0, 1,
       {"r-1"}, {"ended in the state \"CompletedWithErrors\""}},
      {"an unknown state is reported and the wait goes on", kById, {}, {}, {RunAnswer("Warming"), RunAnswer("Completed")}, "j-1", 0,
       0, 0, 2, {"Unexpected state \"Warming\" of job run \"r-1\"\n"}, {}},
      {"six failed polls in a row end the wait", kById, {}, {}, {Broken()}, "j-1", 1, 0, 0, 6, {},
       {"Unable to get job run 'r-1':\ndisk on fire"}},
      {"a good poll resets the count of failed ones", kById, {}, {},
       {Broken(), Broken(), Broken(), Broken(), Broken(), RunAnswer("Running"), Broken(), Broken(), Broken(), Broken(), Broken(),
        RunAnswer("Completed")},
       "j-1", 0, 0, 0, 12, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list in a case means the search is not expected. A route is set up all the same, so
    // a stray request gets a normal answer and shows up as a wrong count.
    platform_.AddRoute("POST", "/v2/asset_types/job/search", c.search.empty() ? std::vector<Answer>{NoHits()} : c.search);
    platform_.AddRoute("POST", "/v2/jobs", c.create.empty() ? std::vector<Answer>{Exists()} : c.create);
    // Every job id gets working run routes, even one the case must not pick. A run started on the
    // wrong job then completes normally and is caught by the counts below.
    for (const char* job : {"j-1", "j-found", "j-new", "j-2", "j-other"}) {
      platform_.AddRoute("POST", fmt::format("/v2/jobs/{}/runs", job), {RunAnswer("Queued")});
      platform_.AddRoute("GET", fmt::format("/v2/jobs/{}/runs/r-1", job), c.reads);
      platform_.AddRoute("GET", fmt::format("/v2/jobs/{}/runs/r-1/logs", job),
                         {Answer::Json(200, R"({"results":["l1","l2"],"total_count":2})")});
    }
    EXPECT_EQ(Exec(c.args), c.code) << err_.str();
    EXPECT_EQ(Count("POST", "/v2/asset_types/job/search"), c.searches);
    EXPECT_EQ(Count("POST", "/v2/jobs"), c.creates);
    if (!c.job.empty()) {
      EXPECT_EQ(Count("POST", "/v2/jobs/" + c.job + "/runs"), 1u);
      // In the reset case five failures, one Running, five more failures and Completed make 12
      // reads. If the good poll did not reset the count, the wait would end at read 7, on the
      // sixth failure.
      EXPECT_EQ(Count("GET", "/v2/jobs/" + c.job + "/runs/r-1"), c.reads_made);
      // Pauses fall between polls, never before the first or after the last: Queued, Running,
      // Completed is 3 reads and 2 pauses. The guard keeps 0 - 1 from wrapping round to a huge
      // unsigned value.
      if (c.reads_made > 0) { EXPECT_EQ(pauses_.size(), c.reads_made - 1); }
    }
    for (const auto& s : c.out_has) EXPECT_NE(out_.str().find(s), std::string::npos) << s << "\n" << out_.str();
    for (const auto& s : c.err_has) EXPECT_NE(err_.str().find(s), std::string::npos) << s << "\n" << err_.str();
  }
  // The search names the job as one quoted phrase in the scope.
  platform_.AddRoute("POST", "/v2/asset_types/job/search", {Hits(R"(a \"b\")", "j-found")});
  ASSERT_EQ(Exec({"run", "create", "--space-id", "s-1", "--job-run", "{}", "--job", R"({"name":"a \"b\"","configuration":{}})",
                  "--async"}),
            0)
      << err_.str();
  auto searches = platform_.Requests("POST", "/v2/asset_types/job/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].target, "/v2/asset_types/job/search?space_id=s-1");
  // Two layers of escaping. The name a "b" first becomes the quoted phrase asset.name:"a \"b\"" in
  // the query language, and that text is then escaped again as a JSON string, which turns each
  // inner \" into \\\".
  EXPECT_NE(searches[0].body.find(R"("query":"asset.name:\"a \\\"b\\\"\"")"), std::string::npos) << searches[0].body;
  EXPECT_EQ(Count("GET", "/v2/jobs/j-found/runs/r-1"), 0u);  // --async: no poll
}

// A started run whose answer names no run id leaves nothing to wait for.
TEST_F(JobRuns, CreateWithoutRunIDFailsAtOnce) {
  // Covers both forms of a missing id: no metadata at all, and an asset_id that is there but
  // empty.
  for (const std::string& answer : {std::string(R"({"entity":{}})"), std::string(R"({"metadata":{"asset_id":""}})")}) {
    SCOPED_TRACE(answer);
    platform_.AddRoute("POST", "/v2/jobs/j-1/runs", {Answer::Json(201, answer)});
    // The path a poll would use with an empty id. It answers Completed, so a command that polled
    // anyway would be seen to succeed instead of failing in some other way.
    platform_.AddRoute("GET", "/v2/jobs/j-1/runs/", {RunAnswer("Completed")});
    EXPECT_EQ(Exec(kById), 1);
    EXPECT_NE(err_.str().find("the service answered without a run id"), std::string::npos) << err_.str();
    // The request that started the run is the only one: no poll and no log read follow it.
    EXPECT_EQ(platform_.Requests().size(), 1u);
    EXPECT_TRUE(pauses_.empty());
  }
}

TEST_F(JobRuns, WaitPrintsTheRunWithoutLogLines) {
  platform_.AddRoute("GET", "/v2/jobs/j-1/runs/r-1", {RunAnswer("Running"), RunAnswer("Completed")});
  EXPECT_EQ(Exec({"run", "wait", "--job-id", "j-1", "--run-id", "r-1", "--output", "json"}), 0) << err_.str();
  // The server sends no space after the colon, so this match also shows that the run is formatted
  // anew for printing.
  EXPECT_NE(out_.str().find(R"("state": "Completed")"), std::string::npos) << out_.str();
  EXPECT_EQ(Count("GET", "/v2/jobs/j-1/runs/r-1/logs"), 0u);
  EXPECT_EQ(pauses_.size(), 1u);
}

// A body handed out chunk by chunk; what was printed when each chunk was asked for.
class Chunks : public core::Reader {
 public:
  // Keeps a reference to the stream, which must outlive this reader.
  Chunks(std::vector<std::string> chunks, std::ostringstream& out) : chunks_(std::move(chunks)), out_(out) {}
  // Hands out at most one chunk per call and 0 once all are used, which means end of data. A chunk
  // counts as used even if only its first n bytes fitted, so chunks must be no longer than the
  // caller's buffer.
  Result<size_t> Read(char* buf, size_t n) override {
    // Taken before any data is returned, and also for the final read that returns 0, so the size
    // of seen is the number of reads made.
    seen.push_back(out_.str());
    if (next_ == chunks_.size()) return size_t{0};
    const std::string& c = chunks_[next_++];
    size_t k = std::min(n, c.size());
    std::copy_n(c.data(), k, buf);
    return k;
  }
  std::vector<std::string> seen;

 private:
  std::vector<std::string> chunks_;
  size_t next_ = 0;
  std::ostringstream& out_;
};

// The text in chunks of at most n bytes, each read whole.
std::vector<std::string> InChunks(const std::string& text, size_t n) {
  std::vector<std::string> out;
  // n must be above 0, or the loop would not advance. The nested body below has 2,000,018 bytes
  // and gives 31 chunks of up to 65,536.
  for (size_t at = 0; at < text.size(); at += n) out.push_back(text.substr(at, n));
  return out;
}

// Checks when lines appear as well as what they say. In the first case "first" is complete once
// the second chunk has arrived, so it is already printed at the third read. Four entries in seen
// for five chunks show that reading stops when the list closes.
TEST_F(JobRuns, LogLinesPrintAsTheyArrive) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> seen;  // output when each read was made
    std::string out;
    // A failure does not take back lines already printed, so out is checked for failing cases too.
    bool fails;
  } cases[] = {
      {"each line as its chunk arrives; nothing after the list is read",
       {R"({"results":["fir)", R"(st","sec)", R"(ond")", R"(],"total_count":2})", "never read"},
       {"", "", "first\n", "first\nsecond\n"}, "first\nsecond\n", false},
      {"members in the other order, a nested results elsewhere skipped",
       {R"({"total_count":2,"meta":{"results":["no"]},"results":["a \"q\"","b\\c"]})"}, {""}, "a \"q\"\nb\\c\n", false},
      {"other values as compact JSON", {R"({"results":[1,null,{"k":[true]}]})"}, {""}, "1\nnull\n{\"k\":[true]}\n", false},
      {"no results: nothing", {R"({"total_count":0})"}, {"", ""}, "", false},
      {"a body cut short keeps the lines read and fails", {R"({"results":["a","b)"}, {"", "a\n"}, "a\n", true},
      {"malformed text fails", {R"({"results":["a",])"}, {""}, "a\n", true},
      {"an element nested a million deep fails at the depth bound",
       InChunks(R"({"results":["a",)" + std::string(1000000, '[') + std::string(1000000, ']') + "]}", 64 * 1024), {""},
       "a\n", true},
      // Read as the same answer is read for --output json.
      {"a byte that is no UTF-8 and a number no double holds are kept",
       {"{\"results\":[\"caf\x82\",1e400,\"b\"]}"}, {""}, "caf\x82\n1e400\nb\n", false},
      // The job's own output: colours and every other control as the job wrote them.
      {"a log line prints decoded, its control bytes included",
       {R"({"results":["col \u001b[32mgreen\u001b[0m end","\u001b[31mred\tcol\nnext","bell\u0007\r\u202e\u009b"]})"},
       {""}, "col \x1b[32mgreen\x1b[0m end\n\x1b[31mred\tcol\nnext\nbell\x07\r\u202e\u009b\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    auto body = std::make_shared<Chunks>(c.chunks, out_);
    Status st = StreamLogLines(body, *u_);
    EXPECT_EQ(!st, c.fails) << (st ? "" : st.error().message());
    EXPECT_EQ(out_.str(), c.out);
    // Comparing the whole list also fixes the number of reads. The deeply nested body must fail
    // within its first chunk, while a body without results is read to its end and so has two
    // entries.
    EXPECT_EQ(body->seen, c.seen);
  }
}

// An output that holds what it is given, as C stdio does, until it is flushed; then it reaches
// the descriptor, which fails from the `fails_at`-th flush that has something to write.
class HeldOutput : public std::streambuf {
 public:
  // The default never fails, as no count of flushes reaches SIZE_MAX.
  explicit HeldOutput(size_t fails_at = SIZE_MAX) : fails_at_(fails_at) {}
  std::string descriptor;
  size_t failed_writes = 0;

 protected:
  // No put area is ever set, so each single character written arrives here. The result must differ
  // from eof, or the stream would take the write as failed.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) held_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  // Always accepts everything, so a write error cannot show here. Only a flush reveals it, which
  // is what the copy under test has to cope with.
  std::streamsize xsputn(const char* p, std::streamsize n) override {
    held_.append(p, static_cast<size_t>(n));
    return n;
  }
  // A flush with nothing held succeeds without being counted. From the fails_at-th counted one on,
  // each fails and drops its text; the -1 makes std::ostream::flush set the stream's badbit.
  int sync() override {
    if (held_.empty()) return 0;
    if (++writes_ >= fails_at_) {
      ++failed_writes;
      held_.clear();
      return -1;
    }
    descriptor += held_;
    held_.clear();
    return 0;
  }

 private:
  size_t fails_at_;
  size_t writes_ = 0;
  std::string held_;
};

// The JSON form copies the answer piece by piece: what was read is on the descriptor before the
// next read, and the first failed write ends the copy, the log read no further.
TEST_F(JobRuns, LogCopyReachesTheDescriptorAsItIsRead) {
  {
    HeldOutput sink;
    std::ostream out(&sink);
    std::ostringstream unused;
    Chunks body({R"({"results":["a",)", R"("b"],)", R"("total_count":2})"}, unused);
    // Notes what has reached the descriptor at the moment of each read, then passes the read on.
    // Text merely written but not flushed would be missing from the note.
    struct Seen : core::Reader {
      Chunks& body;
      HeldOutput& sink;
      std::vector<std::string> seen;
      Seen(Chunks& b, HeldOutput& s) : body(b), sink(s) {}
      Result<size_t> Read(char* buf, size_t n) override {
        seen.push_back(sink.descriptor);
        return body.Read(buf, n);
      }
    } reader(body, sink);
    ASSERT_TRUE(CopyLogBody(reader, out));
    // Three chunks give four entries, the last made by the read that finds the end. That entry
    // already holds the full text, so the final chunk too was flushed before the next read.
    EXPECT_EQ(reader.seen, (std::vector<std::string>{"", R"({"results":["a",)", R"({"results":["a","b"],)",
                                                      R"({"results":["a","b"],"total_count":2})"}));
    EXPECT_EQ(sink.descriptor, R"({"results":["a","b"],"total_count":2})");
  }
  // A log that goes on for ever: the copy ends at the first failed write.
  for (size_t fails_at : {1u, 4u}) {
    SCOPED_TRACE(fails_at);
    HeldOutput sink(fails_at);
    std::ostream out(&sink);
    std::ostringstream unused;
    // Long enough to tell the difference: a copy that ignored the error would make 10,002 reads,
    // counting the header chunk and the read at the end.
    std::vector<std::string> endless(10000, R"("line",)");
    endless.insert(endless.begin(), R"({"results":[)");
    Chunks body(endless, unused);
    Status st = CopyLogBody(body, out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "write standard output: input/output error");
    EXPECT_EQ(sink.failed_writes, 1u);
    // Each read is followed by one flush with something to write, so the copy ends after exactly
    // as many reads as it took flushes to fail: 1 or 4.
    EXPECT_EQ(body.seen.size(), fails_at);
  }
}

// A reader gone (a closed pipe) ends the read of a live log: the rest is never waited for.
TEST_F(JobRuns, LogLinesStopAtTheFirstFailedWrite) {
  // The output fails once the log was read this many times.
  struct OutputFailsAfter : core::Reader {
    std::shared_ptr<Chunks> log;
    size_t reads;
    std::ostream& out;
    OutputFailsAfter(std::shared_ptr<Chunks> l, size_t r, std::ostream& o) : log(std::move(l)), reads(r), out(o) {}
    Result<size_t> Read(char* buf, size_t n) override {
      // Sets the failure before handing over the data, so the text of this very read meets an
      // output that is already bad.
      if (log->seen.size() >= reads) out.setstate(std::ios::badbit);
      return log->Read(buf, n);
    }
  };
  std::vector<std::string> endless(1000, R"("line",)");
  endless.insert(endless.begin(), R"({"results":[)");
  for (size_t reads : {0u, 3u}) {
    SCOPED_TRACE(reads);
    // The failure flag set by the previous round stays on the shared stream until cleared;
    // emptying the text alone would not remove it.
    out_.clear();
    out_.str("");
    auto log = std::make_shared<Chunks>(endless, out_);
    Status st = StreamLogLines(std::make_shared<OutputFailsAfter>(log, reads, out_), *u_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "writing the answer to the output failed");
    // The output breaks at the start of read number reads + 1, and that read still completes: at
    // most 1 read for 0, and 4 for 3. With 0 the only chunk read holds no log line, so the failure
    // has to be noticed even with nothing to print.
    EXPECT_LE(log->seen.size(), reads + 1) << "the log was read on after the output failed";
  }
}

// Replaces the download itself, so what is tested is the command around it: parsing the outputs,
// checking names, building keys, and the messages and their order.
TEST_F(JobRuns, DownloadResults) {
  const std::string dir = home_.path() + "/out";
  std::vector<std::string> keys;
  DownloadResultThroughAssetFiles() = [&](utils::Utils& u, lib::cli::Command&, const std::string&, const std::string& path,
                                          const std::string& key) {
    keys.push_back(key);
    if (path == "-") {
      u.Writer() << "content of " << key << "\n";
      return;
    }
    // The replacement makes the parent folder itself, so this test says nothing about who does so
    // in the default download.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "content of " << key;
  };
  // Member names are accepted in any of the spellings used here ("Name", "PATH", lower case), and
  // the extra member "x" is ignored.
  const std::string two = fmt::format(R"([{{"Name":"a","PATH":"{0}/a.txt"}},{{"name":"b","path":"{0}/sub/b.txt","x":1}}])", dir);
  EXPECT_EQ(Exec({"run", "download-results", "--run-id", "r-1", "--outputs", two}), 0) << err_.str();
  EXPECT_EQ(keys, (std::vector<std::string>{"job_run/r-1/outputs/a", "job_run/r-1/outputs/b"}));
  EXPECT_EQ(out_.str(), fmt::format("...\nDownloading result \"a\" from \"job_run/r-1/outputs/a\"...\n"
                                    "Result \"a\" written to {0}/a.txt\n"
                                    "Downloading result \"b\" from \"job_run/r-1/outputs/b\"...\n"
                                    "Result \"b\" written to {0}/sub/b.txt\n"
                                    "All results downloaded successfully.\n",
                                    dir));
  std::ifstream in(dir + "/sub/b.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "content of job_run/r-1/outputs/b");

  keys.clear();
  EXPECT_EQ(Exec({"run", "download-results", "--run-id", "r-1", "--outputs", R"([{"name":"a","path":"-"}])"}), 0);
  // With the path "-" the content goes to the command's output, between the two progress lines for
  // that result.
  EXPECT_EQ(out_.str(), "...\nDownloading result \"a\" from \"job_run/r-1/outputs/a\"...\n"
                        "content of job_run/r-1/outputs/a\nResult \"a\" written to -\nAll results downloaded successfully.\n");

  // A name that could leave the outputs folder is refused before anything is downloaded.
  for (std::string bad : {"../x", "a/b", "a\\\\b", "a?b", "a#b", "a%2Fb"}) {
    SCOPED_TRACE(bad);
    keys.clear();
    // A valid result comes first on purpose. That no key was recorded shows all names are checked
    // before the first download, not each one just before its own.
    const std::string outputs = R"([{"name":"ok","path":")" + dir + R"(/ok"},{"name":")" + bad + R"(","path":"x"}])";
    EXPECT_EQ(Exec({"run", "download-results", "--run-id", "r-1", "--outputs", outputs}), 1);
    EXPECT_TRUE(keys.empty());
    EXPECT_NE(err_.str().find("Invalid result"), std::string::npos) << err_.str();
  }
  // Valid JSON, but a single object where a list is expected; it is reported as a parse error.
  EXPECT_EQ(Exec({"run", "download-results", "--run-id", "r-1", "--outputs", R"({"name":"a"})"}), 1);
  EXPECT_NE(err_.str().find("Error parsing outputs JSON"), std::string::npos);

  // The default download, the asset-files road, runs against the whole program: tests/e2e.
}

}  // namespace
}  // namespace tessel::plugin::commands::jobv2
