// The pipelines client apart from the wire table: construction and its URL sources, failures
// before anything is sent (the options record, the required and non-empty rules, the task-results
// body by its form), the deprecation warning, answers and their decoding (text logs, empty
// answers, HEAD, byte strings, bad date-times), and how records are written (always-written
// fields, byte strings, the three body forms).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/authenticators.h"
#include "core/logger.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "sdk/pipelinev1/pipelinev1.h"
#include "sdk/wire_rows.h"

namespace tessel {
namespace {

using namespace sdk::pipelinev1;
using fake::Answer;

// Drives a client against a fake platform on the local machine and looks at both ends: what a call
// hands back and which requests the platform recorded. A test that sends something first gives the
// platform its routes, then passes an options record to an operation as a raw pointer and reads
// the error, the response and the result. Tables of cases hold the variants, with lambdas that
// bring calls of differing result types to one form. The record tests need no platform: they only
// parse and write JSON, and the shared write helper compares two encoders on the way.
json::Value Parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The record's JSON form, checked against the text writer's.
template <class T>
std::string Written(const T& record) {
  // Both writers get the same T::Info() and the same record. The streamed text is parsed and
  // compacted again before the comparison, so spacing does not count but a missing or altered
  // field does.
  std::string encoded = json::ToCompact(lib::model::EncodeRecord(T::Info(), &record));
  std::string text;
  json::WriteOptions opts;
  opts.indent = 0;
  lib::model::TextOut out{text, opts};
  lib::model::WriteRecordText(T::Info(), &record, out);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns a string. A mismatch is reported and the encoder's form is still handed
  // back.
  EXPECT_EQ(json::ToCompact(Parse(text)), encoded) << "the text writer and the encoder agree";
  return encoded;
}

// GoogleTest makes a new fixture object for each test, so routes and recorded requests do not
// carry over from one test to the next. home_ is declared before platform_, so it is built first
// and destroyed last.
class PipelineClient : public ::testing::Test {
 protected:
  // A failed start is fatal here, and GoogleTest then skips the test body, so no test runs against
  // a platform that is not up.
  void SetUp() override { ASSERT_TRUE(platform_.Start()); }
  // Reads the platform's URL at the moment of the call, so it belongs in a test body, after SetUp
  // has started the server.
  std::shared_ptr<PipelineV1> Client() { return wire::LocalClient<PipelineV1Options, &NewPipelineV1>(platform_.http_url()); }
  fake::TempHome home_;
  fake::Platform platform_;
};

// The options' URL, else PIPELINE_URL, else none; an empty service name reads PIPELINE_*.
TEST_F(PipelineClient, ServiceURLSources) {
  // Both URLs lead to the same server and differ only in their path prefix, so the recorded target
  // tells which source won: "/given/apis/..." for the options, "/env/apis/..." for the variable.
  const std::string configured = platform_.http_url() + "/env";
  const std::string given = platform_.http_url() + "/given";
  platform_.AddRoute("*", "/*", {Answer::Json(200, "{}")});
  struct Case {
    const char* name;
    std::optional<std::string> env_url, url;
    const char* target;  // null: "service URL is empty"
  } cases[] = {
      {"explicit over configured", configured, given, "/given/apis/v1beta1/pipelines"},
      {"configured", configured, std::nullopt, "/env/apis/v1beta1/pipelines"},
      {"none", std::nullopt, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempHome home;
    home.Set("PIPELINE_AUTH_TYPE", "noauth");
    // Set in each row, the nullopt of the last one included, so that no row depends on what an
    // earlier row or the surrounding environment left there.
    home.Set("PIPELINE_URL", c.env_url);
    PipelineV1Options o;
    // URL is left untouched when the row has none, since the fall back to the variable is what the
    // second row is about.
    if (c.url) o.URL = *c.url;
    auto made = NewPipelineV1UsingExternalConfig(o);
    ASSERT_TRUE(made) << made.error().message();
    // Drops the requests of the row before, or the check for exactly one request would see two in
    // the second row. The route added ahead of the loop has to outlast this call.
    platform_.Clear();
    // The options record is a temporary that lives until the end of this full expression, so the
    // raw pointer stays valid for the whole call.
    auto [list, response, err] = (*made)->GetPipelines((*made)->NewGetPipelinesOptions().get());
    // A missing URL does not stop the construction above. It shows only here, as an error of the
    // call, with no response and nothing recorded by the platform.
    if (c.target == nullptr) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message(), "service URL is empty");
      EXPECT_FALSE(response);
      EXPECT_TRUE(platform_.Requests().empty());
      continue;
    }
    ASSERT_FALSE(err) << err->message();
    ASSERT_EQ(platform_.Requests().size(), 1u);
    EXPECT_EQ(platform_.Requests()[0].target, c.target);
  }
}

// Nothing here is answered by the platform: no route is added, and the address given to the clone
// is only stored and compared.
TEST_F(PipelineClient, Plumbing) {
  auto client = Client();
  ASSERT_TRUE(client);
  auto region = client->GetServiceURLForRegion("us-south");
  ASSERT_FALSE(region);
  EXPECT_EQ(region.error().message(), "service does not support regional URLs");
  auto copy = client->Clone();
  ASSERT_TRUE(copy->SetServiceURL("http://127.0.0.1:1"));
  // Were the URL shared between the two, the original would now report port 1 as well.
  EXPECT_EQ(client->GetServiceURL(), platform_.http_url()) << "a clone has its own URL";
  EXPECT_FALSE(client->SetServiceURL("{http://x}")) << "a braced URL is refused";
  client->DisableRetries();  // retries off: nothing changes
  // Covers two steps at once: the refused braced URL left the old one in place, and so did
  // DisableRetries.
  EXPECT_EQ(client->GetServiceURL(), platform_.http_url());
}

// Without HALDEN_MACHINE_LEARNING_INSTANCE_ID the header still goes, empty.
TEST_F(PipelineClient, EmptyInstanceHeader) {
  // Cleared before the client is made, so the variable is gone whether it is read at construction
  // or at the call.
  home_.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", std::nullopt);
  platform_.AddRoute("*", "/*", {Answer::Json(200, "{}")});
  auto client = Client();
  auto r = client->GetRun(client->NewGetRunOptions("r1").get());
  ASSERT_FALSE(r.error) << r.error->message();
  ASSERT_EQ(platform_.Requests().size(), 1u);
  // The optional keeps two cases apart: nullopt would mean that the header is absent, while an
  // engaged empty text means that it was sent without a value.
  EXPECT_EQ(platform_.Requests()[0].header("ML-Instance-ID"), std::optional<std::string>(""));
}

// Refused before anything is sent, with no response.
TEST_F(PipelineClient, RefusedBeforeSending) {
  auto client = Client();
  ASSERT_TRUE(client);
  // The middle part common to the validation messages, used for both tags. For the empty id the
  // pieces join to "Key: 'ComponentServiceGetComponentOptions.ComponentID' Error:Field validation
  // for 'ComponentID' failed on the 'ne' tag".
  const std::string ne = "' Error:Field validation for '";
  auto empty_id = client->NewComponentServiceGetComponentOptions("");
  // Four arguments are filled and only the last is empty, so the error has to name PipelineRunName
  // and nothing else.
  auto task = client->NewGetTaskResultOptions("r", "t", "n", "p", "");
  // Default-made, so Uploadfile stays unset and the row meets the 'required' rule, not the 'ne'
  // rule of an empty path id.
  auto upload = std::make_shared<UploadPipelineOptions>();
  auto no_body = std::make_shared<CreateTaskResultsOptions>();
  // The two ids are filled in so that the missing body is the only thing left to complain about.
  no_body->SetRunID("r")->SetTaskRunName("t");
  // A results-from body read from JSON without its task run name.
  std::shared_ptr<CreateTaskResultsRequest> partial;
  auto doc = Parse(R"({"results_from":{"run_id":"r0"}})");
  // Decoding accepts the body although task_run_name is missing. The rule is applied later, when
  // CreateTaskResults checks its options, and the error then gives the nested path
  // Body.ResultsFrom.TaskRunName.
  ASSERT_TRUE(UnmarshalCreateTaskResultsRequest(&doc, &partial));
  auto from_json = client->NewCreateTaskResultsOptions("r", "t", partial);
  // builder_err holds the outcome of the builder: it is false on failure, as with e4 in the record
  // test below. The record next to it is still usable, which lets the unset list go on to the
  // call's own check.
  auto [no_results, builder_err] = client->NewCreateTaskResultsRequestApiTaskResultsCreate(std::nullopt);
  ASSERT_TRUE(no_results) << "the record comes back with the error";
  ASSERT_FALSE(builder_err);
  auto absent_list = client->NewCreateTaskResultsOptions("r", "t", no_results);
  auto copy = client->NewCopyPipelineOptions("", "", "");

  struct Case {
    const char* name;
    // The lambdas capture by reference and run only in the loop below, so the option records made
    // above must live until then.
    std::function<std::optional<Error>()> call;
    std::string error;  // the whole text, or (ending in "...") its start
  } cases[] = {
      {"absent record", [&] { return client->ComponentServiceGetComponent(nullptr).error; },
       "componentServiceGetComponentOptions cannot be nil"},
      {"absent record, nothing required", [&] { return client->ComponentServiceListComponents(nullptr).error; },
       "componentServiceListComponentsOptions cannot be nil"},
      {"absent record of the text operation", [&] { return client->ReadLogByID(nullptr).error; },
       "readLogByIdOptions cannot be nil"},
      {"absent record of HEAD", [&] { return client->HeadTaskResult(nullptr).error; }, "headTaskResultOptions cannot be nil"},
      {"empty id", [&] { return client->ComponentServiceGetComponent(empty_id.get()).error; },
       "componentServiceGetComponentOptions failed validation:\nKey: 'ComponentServiceGetComponentOptions.ComponentID" +
           ne + "ComponentID' failed on the 'ne' tag"},
      {"empty pipeline run name, never sent", [&] { return client->GetTaskResult(task.get()).error; },
       "getTaskResultOptions failed validation:\nKey: 'GetTaskResultOptions.PipelineRunName" + ne +
           "PipelineRunName' failed on the 'ne' tag"},
      {"no upload stream", [&] { return client->UploadPipeline(upload.get()).error; },
       "uploadPipelineOptions failed validation:\nKey: 'UploadPipelineOptions.Uploadfile" + ne +
           "Uploadfile' failed on the 'required' tag"},
      {"no body", [&] { return client->CreateTaskResults(no_body.get()).error; },
       "createTaskResultsOptions failed validation:\nKey: 'CreateTaskResultsOptions.Body" + ne +
           "Body' failed on the 'required' tag"},
      {"results-from body without its task run name", [&] { return client->CreateTaskResults(from_json.get()).error; },
       "createTaskResultsOptions failed validation:\nKey: 'CreateTaskResultsOptions.Body.ResultsFrom.TaskRunName" + ne +
           "TaskRunName' failed on the 'required' tag"},
      {"results body without its list", [&] { return client->CreateTaskResults(absent_list.get()).error; },
       "createTaskResultsOptions failed validation:\nKey: 'CreateTaskResultsOptions.Body.Results" + ne +
           "Results' failed on the 'required' tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = c.call();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), c.error);
  }
  // One look after the loop covers all the rows, since nothing clears the recorded requests
  // between them.
  EXPECT_TRUE(platform_.Requests().empty());
  // Empty texts pass where only presence is required.
  platform_.AddRoute("*", "/*", {Answer::Json(200, "{}")});
  // This is the first request to go out, so the body checked below at index 1 belongs to the
  // CreateTaskResults call. Three empty texts get through because they are present.
  EXPECT_FALSE(client->CopyPipeline(copy.get()).error);
  // from_json holds this same record through the shared pointer, so the change reaches options
  // that were built earlier. The field goes from absent, refused above, to present and empty,
  // which is sent as "".
  partial->ResultsFrom->TaskRunName = "";
  EXPECT_FALSE(client->CreateTaskResults(from_json.get()).error);
  ASSERT_EQ(platform_.Requests().size(), 2u);
  EXPECT_EQ(platform_.Requests()[1].body, R"({"results_from":{"run_id":"r0","task_run_name":""}})"
                                          "\n");
}

// Keeps what reaches Warn or Log and drops the rest. It does no filtering of its own, so a message
// below the set level must be held back by the code that logs. That is what lets the test count
// warnings to see whether the level was respected.
class Recorder : public core::Logger {
 public:
  void Debug(std::string_view) override {}
  void Error(std::string_view) override {}
  core::LogLevel GetLogLevel() const override { return level; }
  void Info(std::string_view) override {}
  // A level is on when its number is not above the set one, so a larger `level` lets more through.
  bool IsLogLevelEnabled(core::LogLevel l) const override { return static_cast<int>(l) <= static_cast<int>(level); }
  // Goes through Warn, which takes the lock. Locking mu here as well would lock it twice on one
  // thread, which std::mutex does not allow.
  void Log(core::LogLevel, std::string_view m) override { Warn(m); }
  void SetLogLevel(core::LogLevel l) override { level = l; }
  void Warn(std::string_view m) override {
    std::lock_guard<std::mutex> lock(mu);
    warnings.emplace_back(m);
  }
  core::LogLevel level = core::LevelWarn;
  std::mutex mu;
  std::vector<std::string> warnings;
};

// ReadLog warns first, even before its options are checked; a level below warnings hides it.
TEST_F(PipelineClient, DeprecatedOperationWarns) {
  auto client = Client();
  // SetLogger takes no client, so the swap reaches beyond this test. The earlier logger is kept
  // for the last line to put back.
  auto previous = core::GetLogger();
  auto recorder = std::make_shared<Recorder>();
  core::SetLogger(recorder);
  auto r = client->ReadLog(nullptr);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "readLogOptions cannot be nil");
  EXPECT_EQ(recorder->warnings, std::vector<std::string>{"A deprecated operation has been invoked: ReadLog"});
  recorder->level = core::LevelError;
  client->ReadLog(nullptr);
  client->GetRun(nullptr);
  // Still the one warning from before the level changed. Recorder stores whatever it is given, so
  // the second ReadLog was held back before it got there.
  EXPECT_EQ(recorder->warnings.size(), 1u);
  core::SetLogger(previous);
}

// How answers come back: the error, the response and the result.
TEST_F(PipelineClient, Answers) {
  auto client = Client();
  ASSERT_TRUE(client);
  // For the base64 rows the position in the error counts from zero: in "aGk=!" the "!" stands at
  // 4, and the lone "a" gives 1, the place just past its end.
  auto json_typed = [](std::string body) { return Answer::Json(200, std::move(body)); };
  // Sets the status and content type by hand, so a row can pair them freely with a body, such as a
  // web page for an operation that expects JSON.
  auto typed = [](int status, std::string type, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.headers.push_back({"Content-Type", std::move(type)});
    return a;
  };
  auto log = client->NewReadLogByIdOptions("r", "l");
  auto run = client->NewGetRunOptions("r");
  auto pipeline = client->NewGetPipelineOptions("p");
  auto del = client->NewDeletePipelineOptions("p");
  auto artifact = client->NewReadArtifactOnPathOptions("r", "a");
  auto component = client->NewComponentServiceGetComponentOptions("c");
  auto head = client->NewHeadTaskResultOptions("r", "t", "n", "p", "pr");
  auto types = client->NewTypeServiceListTypesOptions();
  // Each lambda reduces its typed result to a bool, so operations with different result types fit
  // one table. The first row also compares the text: the JSON string must arrive without its
  // quotes. The HEAD rows give a fixed false, as they look only at response and error.
  struct Case {
    const char* name;
    Answer answer;
    std::function<std::tuple<bool, std::shared_ptr<core::DetailedResponse>, std::optional<Error>>()> call;
    bool result;        // a result came back
    int status;         // of the response; 0: none
    std::string error;  // empty: none; else a part of its text
  } cases[] = {
      {"log as JSON text", typed(200, "application/json", R"("one line")"),
       [&] { auto r = client->ReadLogByID(log.get()); return std::tuple(r.result && *r.result == "one line", r.response, r.error); },
       true, 200, ""},
      {"empty log", typed(200, "text/plain", ""),
       [&] { auto r = client->ReadLogByID(log.get()); return std::tuple(r.result != nullptr, r.response, r.error); },
       false, 200, ""},
      {"not JSON", typed(200, "text/html", "<html></html>"),
       [&] { auto r = client->GetRun(run.get()); return std::tuple(r.result != nullptr, r.response, r.error); },
       false, 200, "The response contained unexpected content, Content-Type=text/html, operation resultType="},
      {"a JSON list", json_typed("[1,2]"),
       [&] { auto r = client->GetRun(run.get()); return std::tuple(r.result != nullptr, r.response, r.error); },
       false, 200, "An error occurred while unmarshalling the response body: json: cannot unmarshal array"},
      {"empty 200", typed(200, "application/json", ""),
       [&] { auto r = client->GetPipeline(pipeline.get()); return std::tuple(r.result != nullptr, r.response, r.error); },
       false, 200, ""},
      {"204 to a delete", typed(204, "application/json", ""),
       [&] { auto r = client->DeletePipeline(del.get()); return std::tuple(r.result != nullptr, r.response, r.error); },
       false, 204, ""},
      {"HEAD found", Answer::Text(200, ""),
       [&] { auto r = client->HeadTaskResult(head.get()); return std::tuple(false, r.response, r.error); }, false, 200, ""},
      {"HEAD missing", Answer::Text(404, ""),
       [&] { auto r = client->HeadTaskResult(head.get()); return std::tuple(false, r.response, r.error); }, false, 404, "Not Found"},
      {"bad base64", json_typed(R"({"data":"aGk=!"})"),
       [&] { auto r = client->ReadArtifactOnPath(artifact.get()); return std::tuple(r.result != nullptr, r.response, r.error); },
       false, 200, "error unmarshalling property 'data': illegal base64 data at input byte 4"},
      {"bad base64 in a status detail", json_typed(R"({"code":5,"details":[{"type_url":"t","value":"a"}]})"),
       [&] { auto r = client->DeletePipeline(del.get()); return std::tuple(r.result != nullptr, r.response, r.error); },
       false, 200, "error unmarshalling property 'value': illegal base64 data at input byte 1"},
      {"bad date-time", json_typed(R"({"created_at":"yesterday"})"),
       [&] { auto r = client->GetPipeline(pipeline.get()); return std::tuple(r.result != nullptr, r.response, r.error); },
       false, 200, "error unmarshalling property 'created_at': cannot parse \"yesterday\" as a date-time"},
      {"a default that is no object", json_typed(R"({"latest_version":{"inputs":[{"default":"x"}]}})"),
       [&] { auto r = client->ComponentServiceGetComponent(component.get()); return std::tuple(r.result != nullptr, r.response, r.error); },
       false, 200, "error unmarshalling property 'default'"},
      {"two type groups", json_typed(R"({"groups":{"a":{"types":[{"name":"t1"}]},"b":{"types":[]}}})"),
       [&] {
         auto r = client->TypeServiceListTypes(types.get());
         // The size of 2 shows that group "b" is kept though its list of types is empty. The tests
         // for null come first, so a missing result or map gives false and is not dereferenced.
         return std::tuple(r.result && r.result->Groups && r.result->Groups->size() == 2 &&
                               r.result->Groups->at("a").Types->at(0).Name == "t1",
                           r.response, r.error);
       },
       true, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row adds a route for the same pattern, so the table holds only if the newest route
    // wins over those of the rows before it.
    platform_.AddRoute("*", "/apis/v1beta1/*", {c.answer});
    auto [result, response, err] = c.call();
    EXPECT_EQ(result, c.result);
    // A response is due in error rows too: a body that fails to decode still comes with its
    // status, as "bad date-time" does with 200.
    ASSERT_EQ(response != nullptr, c.status != 0);
    if (response) { EXPECT_EQ(response->StatusCode, c.status); }
    if (c.error.empty()) {
      // The message after << is evaluated only when the expectation fails, so err is dereferenced
      // only if it holds an error.
      EXPECT_FALSE(err) << err->message();
    } else {
      ASSERT_TRUE(err);
      // A search and not an equality, because some texts go on after the part given in the row,
      // such as what follows "operation resultType=".
      EXPECT_NE(err->message().find(c.error), std::string::npos) << err->message();
    }
  }
}

TEST_F(PipelineClient, DecodedDetails) {
  auto client = Client();
  Answer head = Answer::Text(200, "");
  head.headers.push_back({"X-Result-Size", "12"});
  platform_.AddRoute("HEAD", "/apis/v1beta1/*", {head});
  // The "extra" key is in the answer to show that an unknown member does not make the decoding
  // fail.
  platform_.AddRoute("GET", "/apis/v1beta1/*", {Answer::Json(200, R"({"data":"AP8=","extra":1})")});
  auto probed = client->HeadTaskResult(client->NewHeadTaskResultOptions("r", "t", "n", "p", "pr").get());
  ASSERT_FALSE(probed.error) << probed.error->message();
  EXPECT_EQ(probed.response->GetHeaders().Get("X-Result-Size"), std::optional<std::string>("12"));
  auto read = client->ReadArtifactOnPath(client->NewReadArtifactOnPathOptions("r", "a").get());
  ASSERT_FALSE(read.error) << read.error->message();
  // The length of 2 is needed: built from the literal alone, the string would end at its leading
  // zero byte and be empty.
  EXPECT_EQ(read.result->Data, std::optional<std::string>(std::string("\0\xff", 2)));
  // An empty validation list is there, and left out when written.
  std::shared_ptr<OftExceptions> none;
  auto doc = Parse(R"({"exceptions":[]})");
  ASSERT_TRUE(UnmarshalOftExceptions(&doc, &none));
  ASSERT_TRUE(none->Exceptions);
  EXPECT_TRUE(none->Exceptions->empty());
  EXPECT_EQ(Written(*none), "{}");
}

// Written records: always-written fields as null, byte strings as base64, required body members.
TEST(PipelineRecords, Written) {
  ApiRunLog event;
  event.NodeID = "n1";
  // The pair shows both kinds of field. node_id and sub_pipeline_id are left out when unset, while
  // created_at, event_type, message, pipeline_id and status are written as null.
  ApiRunLog full;
  full.Status = "ok";
  full.SubPipelineID = "s";
  ApiRun run;
  ApiTaskResultsResponse no_results;
  ApiTaskResultsResponse empty_results;
  empty_results.Results.emplace();
  ApiTaskResult result;
  result.Value = "v";
  ApiReadArtifactResponse artifact;
  // Five letters, a zero byte and 0xfe make 7. Without the length the string would stop after
  // "hello" and the bytes that matter would go untested.
  artifact.Data = std::string("hello\0\xfe", 7);
  ProtobufAny detail;
  detail.Value = "";
  // Default-made and without a URL, which is enough here since the builders send nothing.
  const PipelineV1 client;
  // An empty list satisfies the 'required' rule, unlike the nullopt that the builder refuses in
  // RefusedBeforeSending.
  auto [results_shape, e1] = client.NewCreateTaskResultsRequestApiTaskResultsCreate(std::vector<ApiTaskResultCreate>{});
  auto [from, e2] = client.NewCreateTaskResultsRequestApiTaskResultsCreateBasedOnExistingResultsFrom("r", "t");
  auto [from_shape, e3] = client.NewCreateTaskResultsRequestApiTaskResultsCreateBasedOnExisting(from);
  auto [no_from, e4] = client.NewCreateTaskResultsRequestApiTaskResultsCreateBasedOnExisting(nullptr);
  auto [element, e5] = client.NewApiTaskResultCreate("out");
  EXPECT_TRUE(e1 && e2 && e3 && e5);
  ASSERT_FALSE(e4);
  EXPECT_EQ(e4.error().message(),
            "required parameters failed validation:\nKey: "
            "'CreateTaskResultsRequestApiTaskResultsCreateBasedOnExisting.ResultsFrom' Error:Field validation for "
            "'ResultsFrom' failed on the 'required' tag");
  CreateTaskResultsRequestApiTaskResultsCreate with_elements;
  // The second element has no name. Writing does not validate, so it comes out as {"name":null}
  // and raises no error.
  with_elements.Results = {*element, ApiTaskResultCreate{}};
  with_elements.PipelineRunName = "pr";
  CreateTaskResultsRequest general;
  general.Results.emplace();
  general.ResultsFrom = std::make_shared<CreateTaskResultsRequestResultsFrom>();

  EXPECT_EQ(Written(event),
            R"({"created_at":null,"event_type":null,"message":null,"node_id":"n1","pipeline_id":null,"status":null})");
  EXPECT_EQ(Written(full),
            R"({"created_at":null,"event_type":null,"message":null,"pipeline_id":null,"status":"ok","sub_pipeline_id":"s"})");
  EXPECT_EQ(Written(run), "{}") << "a run without status has no status key";
  EXPECT_EQ(Written(no_results), R"({"results":null})");
  EXPECT_EQ(Written(empty_results), R"({"results":[]})");
  EXPECT_EQ(Written(result), R"({"created_at":null,"name":null,"value":"v"})");
  EXPECT_EQ(Written(artifact), R"({"data":"aGVsbG8A/g=="})");
  EXPECT_EQ(Written(detail), R"({"value":""})");
  EXPECT_EQ(Written(*results_shape), R"({"results":[]})");
  // The builder failed for this one but still returned the record, and its required member is
  // written as null, not dropped.
  EXPECT_EQ(Written(*no_from), R"({"results_from":null})");
  EXPECT_EQ(Written(*from_shape), R"({"results_from":{"run_id":"r","task_run_name":"t"}})");
  EXPECT_EQ(Written(with_elements), R"({"pipeline_run_name":"pr","results":[{"name":"out"},{"name":null}]})");
  // The same empty list is written as [] by the results form above, so a body that must carry
  // "results":[] needs that form and not the general one.
  EXPECT_EQ(Written(general), R"({"results_from":{"run_id":null,"task_run_name":null}})")
      << "an empty list of the general form is left out";

  // Decoding takes the bytes back; every form reads as the general one.
  std::shared_ptr<ApiReadArtifactResponse> back;
  auto doc = Parse(Written(artifact));
  ASSERT_TRUE(UnmarshalApiReadArtifactResponse(&doc, &back));
  EXPECT_EQ(back->Data, artifact.Data);
  std::shared_ptr<CreateTaskResultsRequest> both;
  // Both alternatives in one body are accepted and kept side by side. The unknown "x" is ignored
  // and does not come back when the record is written.
  auto body = Parse(R"({"results":[{"name":"a"}],"results_from":{"run_id":"r","task_run_name":"t"},"x":1})");
  ASSERT_TRUE(UnmarshalCreateTaskResultsRequest(&body, &both));
  EXPECT_EQ(Written(*both), R"({"results":[{"name":"a"}],"results_from":{"run_id":"r","task_run_name":"t"}})");
}

}  // namespace
}  // namespace tessel
