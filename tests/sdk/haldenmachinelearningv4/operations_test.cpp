// The machine-learning operations on the wire against the local test platform: method, raw path
// (an id holding "/"), sorted query with the API date, headers, body bytes; the decoding failure
// of an answer; a pager over three pages.
#include <gtest/gtest.h>

#include <functional>

#include "core/authenticators.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"

namespace tessel {
namespace {

using namespace sdk::haldenmachinelearningv4;
using fake::Answer;

// Every test gets a new platform and a new client fixed to the API date 2021-12-01, which is why
// each expected target in the fixture's tests carries version=2021-12-01.
class MachineLearningClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    HaldenMachineLearningV4Options o;
    // The trailing slash is deliberate: expected targets begin with a single "/v4", so joining the
    // URL and the operation path must not double the slash.
    o.URL = platform_.http_url() + "/";
    o.Authenticator = core::NewNoAuthAuthenticator();
    o.Version = *lib::datetime::ParseDate("2021-12-01");
    auto c = NewHaldenMachineLearningV4(o);
    ASSERT_TRUE(c) << c.error().message();
    client_ = *c;
  }
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<HaldenMachineLearningV4> client_;
};

// One call and the request it must produce. The call receives the client as an argument, so the
// rows can be built without reference to the fixture.
struct WireCase {
  const char* name;
  std::function<std::optional<::tessel::Error>(HaldenMachineLearningV4&)> call;
  const char* method;
  const char* target;        // raw path and query as sent
  const char* accept;        // null: no Accept header
  const char* content_type;  // null: no Content-Type header
  const char* body;  // JSON bodies end with a line feed
};

// Response types differ in their record but share the error member, so this gives every lambda in
// the tables the same return type.
template <class R>
std::optional<::tessel::Error> ErrorOf(R r) {
  return r.error;
}

TEST_F(MachineLearningClient, Wire) {
  // Any method below /v4/ is answered with an empty object, which decodes without error, so a row
  // fails only on the request it sent.
  platform_.AddRoute("*", "/v4/*", {Answer::Json(200, "{}")});
  const WireCase cases[] = {
      {"get with an id holding a slash",
       [](HaldenMachineLearningV4& c) { return ErrorOf(c.DeploymentsGet(c.NewDeploymentsGetOptions("a/b", "").get())); },
       "GET", "/v4/deployments/a%2Fb?space_id=&version=2021-12-01", "application/json", nullptr, ""},
      {"a delete asks for nothing",
       [](HaldenMachineLearningV4& c) {
         auto o = c.NewTrainingsDeleteOptions("t");
         // A flag set to false is still sent, as hard_delete=false; only an unset one is left out.
         // Deletes add no Accept of their own, so the one seen by the platform is the caller's
         // header.
         o->SetHardDelete(false)->SetHeaders({{"Accept", "text/plain"}});
         return ErrorOf(c.TrainingsDelete(o.get()));
       },
       "DELETE", "/v4/trainings/t?hard_delete=false&version=2021-12-01", "text/plain", nullptr, ""},
      {"a list with joined lists and sorted query",
       [](HaldenMachineLearningV4& c) {
         auto o = c.NewInstancesListOptions();
         // Several ids become one parameter joined by a comma, which is then escaped: s1 and s2
         // give s1%2Cs2. A limit of 0 is sent too, since being set is what counts and not the
         // value.
         o->SetSpaceID({"s1", "s2"})->SetLimit(0)->SetConsumptionDetails(true);
         return ErrorOf(c.InstancesList(o.get()));
       },
       "GET", "/v4/instances?consumption_details=true&limit=0&space_id=s1%2Cs2&version=2021-12-01", "application/json",
       nullptr, ""},
      {"a create body, keys sorted",
       [](HaldenMachineLearningV4& c) {
         auto o = c.NewDeploymentJobsCreateOptions("s", "n", c.NewSimpleRel("d").first);
         // 9007199254740993 is 2^53 + 1, which a double cannot hold: passing through one would
         // turn it into 9007199254740992. The row thus proves that integers stay integers.
         // Retention travels in the query while the other fields go into the body, and the empty
         // tag list is kept as [].
         o->SetRetention("5")->SetTags({})->SetCustom({{"n", json::Value(int64_t{9007199254740993})}});
         return ErrorOf(c.DeploymentJobsCreate(o.get()));
       },
       "POST", "/v4/deployment_jobs?retention=5&version=2021-12-01", "application/json", "application/json",
       R"({"custom":{"n":9007199254740993},"deployment":{"id":"d"},"name":"n","space_id":"s","tags":[]})" "\n"},
      {"an empty revision body",
       [](HaldenMachineLearningV4& c) {
         // With no optional field set the operation still sends a JSON object, not an empty body,
         // and so it also sends a Content-Type.
         return ErrorOf(c.TrainingDefinitionsCreateRevision(c.NewTrainingDefinitionsCreateRevisionOptions("t").get()));
       },
       "POST", "/v4/training_definitions/t/revisions?version=2021-12-01", "application/json", "application/json", "{}\n"},
      {"an update sends its list as JSON",
       [](HaldenMachineLearningV4& c) {
         // Here the keys follow op, path, from and are not sorted as in the create body above.
         // Value was not set, so it is left out.
         auto op = c.NewJSONPatchOperation("move", "/a").first;
         op->From = "/b";
         auto o = c.NewPipelinesUpdateOptions("p", {*op});
         // The project id goes into the query because the body is the bare list of operations and
         // has no room for it.
         o->SetProjectID("pr");
         return ErrorOf(c.PipelinesUpdate(o.get()));
       },
       "PATCH", "/v4/pipelines/p?project_id=pr&version=2021-12-01", "application/json", "application/json",
       R"([{"op":"move","path":"/a","from":"/b"}])" "\n"},
      {"an upload of code",
       [](HaldenMachineLearningV4& c) {
         // The stream's two bytes arrive as they are, with no line feed added, and the operation
         // supplies the gzip content type itself.
         return ErrorOf(c.FunctionsUploadCode(c.NewFunctionsUploadCodeOptions("f", core::MakeStringReader("gz")).get()));
       },
       "PUT", "/v4/functions/f/code?version=2021-12-01", "application/json", "application/gzip", "gz"},
      {"a download with its own Accept",
       [](HaldenMachineLearningV4& c) {
         auto o = c.NewModelsDownloadContentOptions("m", "a");
         // The Accept header of this download comes from an option of its own, unlike the delete
         // above, where it was passed among the free headers.
         o->SetAccept("application/octet-stream");
         return ErrorOf(c.ModelsDownloadContent(o.get()));
       },
       "GET", "/v4/models/m/content/a?version=2021-12-01", "application/octet-stream", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests recorded for the previous row would break the count below; the route itself has to
    // remain.
    platform_.Clear();
    auto err = c.call(*client_);
    ASSERT_FALSE(err) << err->message();
    auto reqs = platform_.Requests();
    // One call, one request. The check must precede front(), which needs a non-empty list.
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs.front();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.header("Accept"), c.accept ? std::optional<std::string>(c.accept) : std::nullopt);
    EXPECT_EQ(r.header("Content-Type"), c.content_type ? std::optional<std::string>(c.content_type) : std::nullopt);
    // Wrapped in an optional to show that the header has to be present, even on a client where no
    // instance was set.
    EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>(""));
    EXPECT_EQ(r.body, c.body);
  }
}

// The first three rows must be stopped by the client's own checks, while the last one is sent and
// fails on the answer. Error texts are compared in full, so a change of wording or of a field name
// shows up here.
TEST_F(MachineLearningClient, Failures) {
  struct Case {
    const char* name;
    std::function<std::optional<::tessel::Error>(HaldenMachineLearningV4&)> call;
    const char* error;
  } cases[] = {
      {"no options", [](HaldenMachineLearningV4& c) { return ErrorOf(c.DeploymentsList(nullptr)); },
       "deploymentsListOptions cannot be nil"},
      {"an empty id",
       [](HaldenMachineLearningV4& c) { return ErrorOf(c.TrainingsGet(c.NewTrainingsGetOptions("").get())); },
       "trainingsGetOptions failed validation:\nKey: 'TrainingsGetOptions.TrainingID' Error:Field validation for "
       "'TrainingID' failed on the 'ne' tag"},
      {"a held record without its fields",
       [](HaldenMachineLearningV4& c) {
         auto o = c.NewRemoteTrainingSystemsCreateOptions("r", {});
         // The organization is optional, but once it is given its own required fields are checked
         // too. The key in the message spells out the path down to the field, ending in
         // Organization.Name.
         o->SetOrganization(std::make_shared<Organization>());
         return ErrorOf(c.RemoteTrainingSystemsCreate(o.get()));
       },
       "remoteTrainingSystemsCreateOptions failed validation:\nKey: 'RemoteTrainingSystemsCreateOptions.Organization.Name' "
       "Error:Field validation for 'Name' failed on the 'required' tag"},
      {"an answer that does not decode",
       [](HaldenMachineLearningV4& c) { return ErrorOf(c.DeploymentsGet(c.NewDeploymentsGetOptions("bad", "s").get())); },
       "error unmarshalling *haldenmachinelearningv4.DeploymentResource: error unmarshalling property 'metadata' as "
       "*haldenmachinelearningv4.ResourceMeta: error unmarshalling property 'id': cannot decode number 1 into a value of "
       "type string"},
  };
  // The id is a number where the record wants a string. The message then names each level on the
  // way in: the resource, its metadata property, and the id inside that.
  platform_.AddRoute("GET", "/v4/deployments/bad", {Answer::Json(200, R"({"metadata":{"id":1}})")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    auto err = c.call(*client_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), c.error);
    // The row is recognised by its label, so renaming that row means changing this text as well;
    // otherwise its request would be reported as unexpected.
    if (std::string(c.name) != "an answer that does not decode") {
      EXPECT_TRUE(platform_.Requests().empty());
    }
  }
}

// What an operation hands back for each kind of answer: the error text taken from the error
// body (or the status's reason), the response with the decoded body or the raw text, no record.
TEST_F(MachineLearningClient, AnswerTable) {
  // Each row pairs an answer with what the caller gets. The same deployment is requested every
  // time, so the answer is the only thing that varies.
  const struct {
    const char* name;
    // Used twice: served by the route, then read again below for the expected status and JSON.
    Answer answer;
    // Compared as a prefix, because the last row gives only the start of a longer decoding
    // message.
    const char* error;  // null: none
    core::ResultKind kind;
    const char* raw;  // null: no raw body kept
  } cases[] = {
      {"errors list with a trace",
       Answer::Json(400, R"({"trace":"t1","errors":[{"code":"x","message":"first"},{"message":"second"}]})"), "first",
       core::ResultKind::Json, nullptr},
      {"error", Answer::Json(404, R"({"error":"no such deployment"})"), "no such deployment", core::ResultKind::Json, nullptr},
      {"message", Answer::Json(500, R"({"message":"broken"})"), "broken", core::ResultKind::Json, nullptr},
      {"errorMessage", Answer::Json(403, R"({"errorMessage":"not yours"})"), "not yours", core::ResultKind::Json, nullptr},
      {"not JSON", Answer::Text(502, "<html>down</html>"), "Bad Gateway", core::ResultKind::None, "<html>down</html>"},
      {"an empty error body", Answer::Json(503, ""), "Service Unavailable", core::ResultKind::None, nullptr},
      {"a success with null", Answer::Json(200, "null"), nullptr, core::ResultKind::None, nullptr},
      {"a success with an empty body", Answer::Json(200, ""), nullptr, core::ResultKind::None, nullptr},
      // Its text is kept as it came, for the report of the failure.
      {"a success that does not decode", Answer::Json(200, R"({"entity":[1]})"),
       "error unmarshalling *haldenmachinelearningv4.DeploymentResource: ", core::ResultKind::Json, R"({"entity":[1]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    // The same path is registered again on every pass, and the row's own answer has to be the one
    // served from then on.
    platform_.AddRoute("GET", "/v4/deployments/d", {c.answer});
    auto [record, resp, err] = client_->DeploymentsGet(client_->NewDeploymentsGetOptions("d", "s").get());
    // True for the successful rows as well: a 200 with null or with no body yields neither a
    // record nor an error.
    EXPECT_FALSE(record);
    // The response exists in every row, whatever became of the body, so the status can be read
    // even after an error.
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->StatusCode, c.answer.status);
    if (c.error == nullptr) {
      EXPECT_FALSE(err) << (err ? err->message() : "");
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err->message().starts_with(c.error)) << err->message();
    }
    EXPECT_EQ(resp->Result.kind, c.kind);
    if (c.kind == core::ResultKind::Json) {
      // Both sides are written in the same compact form, so spacing in the answer does not matter,
      // only its content.
      EXPECT_EQ(json::ToCompact(resp->Result.json), json::ToCompact(*json::Parse(c.answer.body)));
    }
    // Raw text is expected in two rows: the body that is not JSON and the one that parses but does
    // not fit the record. An error whose JSON was understood keeps only the parsed form.
    EXPECT_EQ(resp->RawResult, c.raw ? std::optional<std::string>(c.raw) : std::nullopt);
  }
}

// A stream that counts what was done to it.
class WatchedReader : public core::StringReader {
 public:
  using core::StringReader::StringReader;
  // Counts calls, not bytes, and counts before reading, so even an attempt that returns nothing
  // leaves a mark.
  Result<size_t> Read(char* buf, size_t n) override {
    ++reads;
    return core::StringReader::Read(buf, n);
  }
  // Only counts; the base class is not told, so the content would remain readable after a close.
  void Close() override { ++closes; }
  int reads = 0, closes = 0;
};

// Attachment upload: JSON content or a stream, the caller's content type or none; the options
// record is left as the caller filled it.
TEST_F(MachineLearningClient, UploadContentBody) {
  // Registered once for all rows. The returned attachment id lets each pass confirm that the
  // answer was decoded too.
  platform_.AddRoute("PUT", "/v4/models/m/content", {Answer::Json(200, R"({"attachment_id":"a"})")});
  const struct {
    const char* name;
    // Which of the two body options the row sets; both may be set at once.
    bool json, stream;
    const char* content_type;  // the caller's, null: unset
    const char* sent_type;     // null: no Content-Type header
    const char* body;
    // Zero marks a row that gives no stream, so nothing is checked on the reader.
    int reads_closes;  // the stream's: -1 read and not closed by the call, 1 closed unread
  } cases[] = {
      {"JSON content", true, false, nullptr, "application/json", "{\"a\":[1],\"b\":\"x\"}\n", 0},
      {"a stream without a type", false, true, nullptr, nullptr, "raw bytes", -1},
      {"a stream with its type", false, true, "text/csv", "text/csv", "raw bytes", -1},
      {"JSON content with its own type", true, false, "application/merge+json", "application/merge+json",
       "{\"a\":[1],\"b\":\"x\"}\n", 0},
      {"both: the JSON goes, the stream is closed unread", true, true, nullptr, "application/json",
       "{\"a\":[1],\"b\":\"x\"}\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    auto o = client_->NewModelsUploadContentOptions("m", "native");
    // Made new for each row, even where it is not attached, so the counters start at zero.
    auto stream = std::make_shared<WatchedReader>("raw bytes");
    // Set with b before a, yet expected as {"a":[1],"b":"x"} and a line feed, since the keys are
    // sorted on the way out.
    if (c.json) o->SetUploadContent({{"b", json::Value("x")}, {"a", json::Value(json::Array{json::Value(int64_t{1})})}});
    // The test keeps its own shared pointer, so the counters can still be read once the call is
    // over.
    if (c.stream) o->SetBody(stream);
    // Left unset for null. JSON content then gets application/json by default, while a stream goes
    // without a Content-Type, since the client has no type to state for it.
    if (c.content_type) o->SetContentType(c.content_type);
    auto [meta, resp, err] = client_->ModelsUploadContent(o.get());
    ASSERT_FALSE(err) << err->message();
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta->AttachmentID, "a");
    EXPECT_EQ(o->ContentType, c.content_type ? std::optional<std::string>(c.content_type) : std::nullopt)
        << "the default type stays out of the caller's record";
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v4/models/m/content?content_format=native&version=2021-12-01");
    EXPECT_EQ(reqs[0].header("Accept"), std::optional<std::string>("application/json"));
    EXPECT_EQ(reqs[0].header("Content-Type"), c.sent_type ? std::optional<std::string>(c.sent_type) : std::nullopt);
    EXPECT_EQ(reqs[0].body, c.body);
    // When JSON content wins, the stream must still be closed although nobody read it, so that
    // whatever it holds is released.
    if (c.reads_closes == 1) {
      EXPECT_EQ(stream->reads, 0);
      EXPECT_EQ(stream->closes, 1);
    } else if (c.reads_closes == -1) {
      EXPECT_GT(stream->reads, 0);
    }
  }

  // Needed for the last check: without it the request of the final row would still be recorded.
  platform_.Clear();
  // With neither content nor stream the call is refused before sending, hence an error without a
  // response and no recorded request.
  auto neither = client_->ModelsUploadContent(client_->NewModelsUploadContentOptions("m", "native").get());
  ASSERT_TRUE(neither.error);
  EXPECT_EQ(neither.error->message(),
            "one of [modelsUploadContentOptions.UploadContent, modelsUploadContentOptions.Body] must be specified");
  EXPECT_FALSE(neither.response);
  EXPECT_TRUE(platform_.Requests().empty());
}

// Both constructors refuse options without the API date and build no handle.
TEST(MachineLearningConstructors, RefuseMissingVersion) {
  fake::TempHome home;
  using Make = ::tessel::Result<std::shared_ptr<HaldenMachineLearningV4>> (*)(const HaldenMachineLearningV4Options&);
  // Both constructors share this signature, so one table and one loop can put the same demands on
  // each.
  const struct {
    const char* name;
    Make make;
  } cases[] = {{"plain", &NewHaldenMachineLearningV4}, {"external configuration", &NewHaldenMachineLearningV4UsingExternalConfig}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HaldenMachineLearningV4Options o;
    // Only construction is tested and no operation is called, so nothing has to listen at this
    // address.
    o.URL = "http://127.0.0.1:9";
    o.Authenticator = core::NewNoAuthAuthenticator();
    auto missing = c.make(o);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "options failed validation:\nKey: 'HaldenMachineLearningV4Options.Version' Error:Field validation for "
              "'Version' failed on the 'required' tag");
    // The same options are used again with just the date added, which shows that the date alone
    // decided the refusal.
    o.Version = *lib::datetime::ParseDate("2021-12-01");
    auto made = c.make(o);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(lib::datetime::FormatDate(*(*made)->Version), "2021-12-01");
  }
}

// The external configuration of "halden_machine_learning" when no service name is given, an
// options URL winning over the configured one; a clone keeps the API date and moves alone.
TEST(MachineLearningConstructors, ExternalConfigurationAndClone) {
  fake::TempHome home;
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  // Any GET path is answered, because the requests arrive under three prefixes: /configured,
  // /given and /cloned.
  platform.AddRoute("GET", "*", {Answer::Json(200, "{}")});
  // The options below carry no authenticator, so this setting is what lets the client be built
  // without credentials.
  home.Set("HALDEN_MACHINE_LEARNING_AUTH_TYPE", "noauth");
  // Set after the platform has started, because its URL is part of the value.
  home.Set("HALDEN_MACHINE_LEARNING_URL", platform.http_url() + "/configured");
  const struct {
    const char* name;
    // A std::string, unlike the other fields, since the second row's URL is put together at run
    // time.
    std::string url;
    const char* prefix;
  } cases[] = {{"the configured URL", "", "/configured/v4/"}, {"the options' URL wins", platform.http_url() + "/given", "/given/v4/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.Clear();
    HaldenMachineLearningV4Options o;
    o.URL = c.url;
    o.Version = *lib::datetime::ParseDate("2023-05-02");
    auto made = NewHaldenMachineLearningV4UsingExternalConfig(o);
    ASSERT_TRUE(made) << made.error().message();
    auto& ml = **made;
    ASSERT_FALSE(ml.TrainingsList(ml.NewTrainingsListOptions().get()).error);
    // The order is the point: the original is called, then cloned, the clone is moved and called,
    // and the original is called again. Only the last call can show whether moving the clone also
    // moved its source.
    auto clone = ml.Clone();
    ASSERT_TRUE(clone);
    ASSERT_TRUE(clone->SetServiceURL(platform.http_url() + "/cloned"));
    ASSERT_FALSE(clone->TrainingsList(clone->NewTrainingsListOptions().get()).error);
    ASSERT_FALSE(ml.TrainingsList(ml.NewTrainingsListOptions().get()).error);
    auto reqs = platform.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    // For the first row this reads "/configured/v4/" followed by "trainings?version=2023-05-02":
    // the date comes from the options even when the URL comes from the configuration.
    EXPECT_EQ(reqs[0].target, std::string(c.prefix) + "trainings?version=2023-05-02");
    EXPECT_EQ(reqs[1].target, "/cloned/v4/trainings?version=2023-05-02");
    EXPECT_EQ(reqs[2].target, reqs[0].target) << "the clone's URL stays its own";
  }
}

// Three pages: an absolute next link, a relative one, then none; the walk keeps the caller's
// filters and the caller's record unchanged. A repeated start ends the walk with an error.
TEST_F(MachineLearningClient, Pager) {
  // Joined at run time because the absolute link has to contain the platform's own URL.
  const std::string next2 = R"({"limit":1,"next":{"href":")" + platform_.http_url() +
                            R"(/v4/models?limit=1&start=p2"},"resources":[{"metadata":{"id":"a"}}]})";
  // The three answers are served in turn, one per request, which makes them the three pages.
  platform_.AddRoute("GET", "/v4/models",
                     {Answer::Json(200, next2),
                      Answer::Json(200, R"({"next":{"href":"/v4/models?start=p3"},"resources":[{"metadata":{"id":"b"}}]})"),
                      Answer::Json(200, R"({"resources":[{"metadata":{"id":"c"}}]})")});
  auto o = client_->NewModelsListOptions();
  o->SetSpaceID("s");
  // A pager has to begin at the first page, so options that already hold a start are refused.
  EXPECT_FALSE(client_->NewModelsListPager(client_->NewModelsListOptions()->SetStart("x")));
  auto pager = client_->NewModelsListPager(o.get());
  ASSERT_TRUE(pager) << pager.error().message();
  auto all = (*pager)->GetAll();
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(*(*all)[2].Metadata->ID, "c");
  // The tokens p2 and p3 were used for the requests but must not appear in the caller's options.
  EXPECT_FALSE(o->Start.has_value());
  auto reqs = platform_.Requests("GET", "/v4/models");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/v4/models?space_id=s&version=2021-12-01");
  // Only the start is taken from a next link. The first link also had limit=1, which is not sent
  // because the caller set no limit, while the caller's space_id is kept although the link lacks
  // it.
  EXPECT_EQ(reqs[1].target, "/v4/models?space_id=s&start=p2&version=2021-12-01");
  EXPECT_EQ(reqs[2].target, "/v4/models?space_id=s&start=p3&version=2021-12-01");

  // The single answer is served again for the second request. The first page leads to "same", and
  // the page fetched with it leads to "same" once more; without a check for this the walk would go
  // on for ever.
  platform_.AddRoute("GET", "/v4/pipelines",
                     {Answer::Json(200, R"({"next":{"href":"/v4/pipelines?start=same"},"resources":[{"metadata":{"id":"a"}}]})")});
  auto again = client_->NewPipelinesListPager(client_->NewPipelinesListOptions().get());
  ASSERT_TRUE(again);
  auto walk = (*again)->GetAll();
  // The walk fails as a whole: the entries already read are not handed back as if they were the
  // full list.
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error().message(), "the service repeated the page token \"same\"");

  // A success without a body has neither entries nor a next link, so the walk must finish with an
  // empty list and no error.
  platform_.AddRoute("GET", "/v4/trainings", {Answer::Json(200, "")});
  auto empty = client_->NewTrainingsListPager(client_->NewTrainingsListOptions().get());
  ASSERT_TRUE(empty);
  auto none = (*empty)->GetAll();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE((*empty)->HasNext()) << "an empty answer is the last page";
}

}  // namespace
}  // namespace tessel
