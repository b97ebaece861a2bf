// The model-monitoring families beyond the data: answers of explanation tasks, user
// preferences and operational spaces, the threshold records, what is refused before sending,
// and the drift archives' raw bytes both ways.
#include <gtest/gtest.h>

#include <functional>

#include "core/authenticators.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "sdk/haldengaugewellv2/haldengaugewellv2.h"

namespace tessel {
namespace {

using namespace sdk::haldengaugewellv2;
using fake::Answer;

// The record is passed untyped, so info has to describe the type behind the pointer; a mismatch
// would not be caught at compile time.
std::string Encoded(const lib::model::RecordInfo& info, const void* record) {
  return json::ToCompact(lib::model::EncodeRecord(info, record));
}

// A stream of unknown length, handed out in small reads.
class PieceReader : public core::Reader {
 public:
  // Takes the bytes by value and owns them, so the reader does not depend on the caller's string.
  // It overrides Read and offers no length, which is what makes the upload go out without one.
  explicit PieceReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // Gives the smallest of the space asked for, the bytes left and 7777. At the end nothing is
    // left, so the read returns 0. An archive of 3145728 bytes takes at least 405 reads.
    n = std::min({n, data_.size() - pos_, size_t{7777}});
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  // Does not pass the size of data_, since each read is capped by what is left; the unsigned
  // subtraction in Read therefore cannot wrap.
  size_t pos_ = 0;
};

// Bytes that do not compress to nothing and hold every byte value.
std::string Archive(size_t size) {
  std::string s(size, '\0');
  // A fixed start value gives the same bytes on each run. The unsigned arithmetic wraps modulo
  // 2^32, which is well defined, and bits 16 to 23 are kept because the low bits of such a
  // generator repeat quickly. The first state is 3554416254, shifted 54236, so the first byte is
  // 0xDC.
  uint32_t x = 12345;
  for (auto& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  return s;
}

class GaugewellMonitoring : public ::testing::Test {
 protected:
  // A fatal failure here keeps googletest from running the test body, which is why the tests use
  // client_ without checking it.
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    HaldenGaugewellV2Options o;
    o.URL = platform_.http_url() + "/gaugewell/i";
    o.Authenticator = core::NewNoAuthAuthenticator();
    auto made = NewHaldenGaugewellV2(o);
    ASSERT_TRUE(made) << made.error().message();
    client_ = *made;
  }
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<HaldenGaugewellV2> client_;
};

// Each row: one answer, one call, what the call gave as text.
TEST_F(GaugewellMonitoring, Answers) {
  // The rows capture this reference under the name c, so the loop variable below is called k.
  auto& c = *client_;
  // Members are out of alphabetical order, with nested nulls and an integer beyond the exact range
  // of a double, so sorting, dropping or rounding would show in the returned text.
  const std::string prefs = R"({"z":{"b":[1,{"c":null}],"a":true},"big":9007199254740993,"n":null,"s":"t","f":1.5})";
  platform_.AddRoute("GET", "/gaugewell/i/v2/user_preferences", {Answer::Json(200, prefs)});
  platform_.AddRoute("PUT", "/gaugewell/i/v2/user_preferences/k", {Answer::Json(200, prefs)});
  // Two keys for the same read: k has a text value and an extra member, n has a number where a
  // text is wanted.
  platform_.AddRoute("GET", "/gaugewell/i/v2/user_preferences/k", {Answer::Json(200, R"({"value":"v","other":1})")});
  platform_.AddRoute("GET", "/gaugewell/i/v2/user_preferences/n", {Answer::Json(200, R"({"value":5})")});
  // The answer mixes two shapes in one list, and its created_at is not a time at all, which
  // decodes only because these times are kept as texts. The empty features list of the negative
  // part does not come back when the record is encoded.
  platform_.AddRoute("GET", "/gaugewell/i/v2/explanation_tasks/e",
                     {Answer::Json(200, R"({"entity":{"status":{"state":"finished"},"explanations":[
      {"explanation_type":"lime","predictions":[{"value":"yes","probability":0.75,"explanation_features":[
        {"feature_name":"age","weight":0.5,"feature_range":{"min":"1","min_inclusive":true}}]}]},
      {"explanation_type":"contrastive","pertinent_negative":{"prediction":"no","probability":1,"features":[]},
       "pertinent_positive":{"features":[{"feature_name":"f","importance":"high"}]}}]},
    "metadata":{"created_at":"not a time","created_by":"u","explanation_task_id":"e"}})")});
  platform_.AddRoute("GET", "/gaugewell/i/v2/operational_spaces",
                     {Answer::Json(200, R"({"operational_spaces":[{"name":"production","metadata":{"id":"production","url":"/p"},"entity":{"x":1}},{"name":"pre"}]})")});
  struct Case {
    const char* name;
    std::function<std::string()> call;
    const char* want;
  } cases[] = {
      {"an explanation task with explanations of two kinds; its times stay texts",
       [&] {
         auto r = c.ExplanationTasksGet(c.NewExplanationTasksGetOptions("e").get());
         if (r.error) return r.error->message();
         const auto& items = r.result->Entity->Explanations;
         // The number of explanations is appended to the encoded text, which accounts for the lone
         // 2 at the end of the expected string.
         return Encoded(GetExplanationTaskResponse::Info(), r.result.get()) + " " + std::to_string(items->size());
       },
       R"({"entity":{"explanations":[{"explanation_type":"lime","predictions":[{"explanation_features":[{"feature_name":"age","feature_range":{"min":"1","min_inclusive":true},"weight":0.5}],"probability":0.75,"value":"yes"}]},)"
       R"({"explanation_type":"contrastive","pertinent_negative":{"prediction":"no","probability":1},"pertinent_positive":{"features":[{"feature_name":"f","importance":"high"}]}}],"status":{"state":"finished"}},)"
       R"("metadata":{"created_at":"not a time","created_by":"u","explanation_task_id":"e"}} 2)"},
      {"user preferences come back as sent, integers exact",
       [&] {
         auto r = c.UserPreferencesList(std::make_shared<UserPreferencesListOptions>().get());
         // The result is dereferenced only when there is no error; on an error the message takes
         // its place and shows up in the comparison.
         return r.error ? r.error->message() : json::ToCompact(*r.result);
       },
       R"({"z":{"b":[1,{"c":null}],"a":true},"big":9007199254740993,"n":null,"s":"t","f":1.5})"},
      {"an update's answer too",
       [&] {
         // A request record with nothing in it is accepted; it is an absent one that validation
         // refuses, as RefusedBeforeSending shows.
         auto req = std::make_shared<UserPreferencesUpdateRequest>();
         auto r = c.UserPreferencesUpdate(c.NewUserPreferencesUpdateOptions("k", req).get());
         return r.error ? r.error->message() : json::ToCompact(*r.result);
       },
       R"({"z":{"b":[1,{"c":null}],"a":true},"big":9007199254740993,"n":null,"s":"t","f":1.5})"},
      {"a preference read as its one form, other members ignored",
       [&] {
         auto r = c.UserPreferencesGet(c.NewUserPreferencesGetOptions("k").get());
         if (r.error) return r.error->message();
         // Assigning to the interface pointer checks that the answer type belongs to the one-of,
         // and the prefix "one-of " records that the type test said yes.
         std::shared_ptr<UserPreferencesGetResponseIntf> as_union = r.result;
         return std::string(as_union->isaUserPreferencesGetResponse() ? "one-of " : "") +
                Encoded(UserPreferencesGetResponse::Info(), r.result.get());
       },
       R"(one-of {"value":"v"})"},
      {"a preference whose value is no text fails",
       [&] {
         auto r = c.UserPreferencesGet(c.NewUserPreferencesGetOptions("n").get());
         // 65 is the length of the expected text, so the comparison stops after the type's name
         // and leaves the rest of the message open. It has to change along with that text.
         return r.error ? r.error->message().substr(0, 65) : std::string("decoded");
       },
       "error unmarshalling *haldengaugewellv2.UserPreferencesGetResponse"},
      {"listed operational spaces keep their other members, so the id",
       [&] {
         auto r = c.OperationalSpacesList(std::make_shared<OperationalSpacesListOptions>().get());
         return r.error ? r.error->message() : Encoded(OperationalSpaceCollection::Info(), r.result.get());
       },
       R"({"operational_spaces":[{"entity":{"x":1},"metadata":{"id":"production","url":"/p"},"name":"production"},{"name":"pre"}]})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.call(), k.want);
  }
}

// Threshold and schedule records read and written back; integers where the records want
// integers, numbers where they want numbers.
TEST(GaugewellMonitoringRecords, ThresholdsAndSchedules) {
  struct Case {
    const char* in;
    // Encoding need not mirror the input: an empty specific_values list is left out, an absent
    // type is written as null, and 03:04:05.678+01:00 becomes 02:04:05.678Z.
    const char* out;  // null: decoding fails
    // Selects the decoder. A threshold takes 0.5 as a default, while a schedule refuses 38.5 as an
    // interval and 2.5 as a delay.
    bool schedule;    // a MonitorInstanceSchedule, else a MetricThreshold
  } cases[] = {
      {R"({"type":"lower_limit","default":72,"default_recommendation":"r","specific_values":[{"applies_to":[{"key":"k","type":"tag","value":"v"}],"default":0.5,"id":"s","recommendation":"x"}]})",
       R"({"default":72,"default_recommendation":"r","specific_values":[{"applies_to":[{"key":"k","type":"tag","value":"v"}],"default":0.5,"id":"s","recommendation":"x"}],"type":"lower_limit"})",
       false},
      {R"({"specific_values":[]})", R"({"type":null})", false},
      {R"({"repeat_unit":"minute","repeat_interval":30,"start_time":{"type":"relative","delay":5,"delay_unit":"minute","timestamp":"2024-01-02T03:04:05.678+01:00"}})",
       R"({"repeat_interval":30,"repeat_unit":"minute","start_time":{"delay":5,"delay_unit":"minute","timestamp":"2024-01-02T02:04:05.678Z","type":"relative"}})",
       true},
      {R"({"repeat_interval":38.5})", nullptr, true},
      {R"({"repeat_interval":1,"repeat_unit":"hour","start_time":{"delay":2.5}})", nullptr, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    auto v = json::Parse(k.in);
    // The text has to be valid JSON even in the rows that expect a failure, so that the failure
    // comes from decoding the record.
    ASSERT_TRUE(v);
    if (k.schedule) {
      std::shared_ptr<MonitorInstanceSchedule> s;
      auto st = UnmarshalMonitorInstanceSchedule(&*v, &s);
      // One comparison covers both directions: decoding must succeed when an output is given and
      // fail when it is null. The record is then encoded only in the first case.
      ASSERT_EQ(static_cast<bool>(st), k.out != nullptr);
      if (k.out) { EXPECT_EQ(Encoded(MonitorInstanceSchedule::Info(), s.get()), k.out); }
    } else {
      std::shared_ptr<MetricThreshold> t;
      auto st = UnmarshalMetricThreshold(&*v, &t);
      ASSERT_EQ(static_cast<bool>(st), k.out != nullptr);
      if (k.out) { EXPECT_EQ(Encoded(MetricThreshold::Info(), t.get()), k.out); }
    }
  }
}

TEST_F(GaugewellMonitoring, RefusedBeforeSending) {
  auto& c = *client_;
  // A request sent by mistake would be answered with success, so the row would stop at the absent
  // error instead of passing on some other failure.
  platform_.AddRoute("*", "/gaugewell/*", {Answer::Json(200, "{}")});
  auto schedule = std::make_shared<MonitorInstanceSchedule>();
  // The interval is set so that the unit is the one thing the schedule lacks.
  schedule->RepeatInterval = 1;
  struct Case {
    const char* name;
    std::function<std::optional<Error>()> call;
    const char* error;
  } cases[] = {
      {"a schedule without its unit",
       [&] {
         auto o = c.NewMonitorsAddOptions({}, "q", {});
         o->SetSchedule(schedule);
         return c.MonitorsAdd(o.get()).error;
       },
       "monitorsAddOptions failed validation:\nKey: 'MonitorsAddOptions.Schedule.RepeatUnit' Error:Field validation "
       "for 'RepeatUnit' failed on the 'required' tag"},
      {"a run's business context without its batch",
       [&] {
         auto ctx = std::make_shared<MonitoringRunBusinessMetricContext>();
         // Three of the fields are filled in, leaving TransactionBatchID as the single failure in
         // the message.
         ctx->BusinessApplicationID = "a", ctx->MetricID = "m", ctx->TransactionDataSetID = "t";
         auto o = c.NewRunsAddOptions("mi");
         o->SetBusinessMetricContext(ctx);
         return c.RunsAdd(o.get()).error;
       },
       "runsAddOptions failed validation:\nKey: 'RunsAddOptions.BusinessMetricContext.TransactionBatchID' "
       "Error:Field validation for 'TransactionBatchID' failed on the 'required' tag"},
      {"a measurement list without its run",
       [&] {
         auto o = std::make_shared<MeasurementsListOptions>();
         o->SetMonitorInstanceID("mi");
         // Default-constructed times count as set, so Start and End pass and RunID alone is
         // reported.
         o->Start = o->End = lib::model::DateTime{};
         return c.MeasurementsList(o.get()).error;
       },
       "measurementsListOptions failed validation:\nKey: 'MeasurementsListOptions.RunID' Error:Field validation for "
       "'RunID' failed on the 'required' tag"},
      {"no preference request",
       [&] {
         auto o = std::make_shared<UserPreferencesUpdateOptions>();
         // The key is given and the request is not: the unset record is what 'required' reports,
         // not something inside it.
         o->SetUserPreferenceKey("k");
         return c.UserPreferencesUpdate(o.get()).error;
       },
       "userPreferencesUpdateOptions failed validation:\nKey: 'UserPreferencesUpdateOptions.UserPreferencesUpdateRequest' "
       "Error:Field validation for 'UserPreferencesUpdateRequest' failed on the 'required' tag"},
      {"an upload without its bytes",
       [&] {
         // Created directly, with both ids but no reader, so that Body stays unset.
         auto o = std::make_shared<DriftArchivePostOptions>();
         o->SetDataMartID("dm")->SetSubscriptionID("s");
         return c.DriftArchivePost(o.get()).error;
       },
       "driftArchivePostOptions failed validation:\nKey: 'DriftArchivePostOptions.Body' Error:Field validation for "
       "'Body' failed on the 'required' tag"},
      {"no head options", [&] { return c.DriftArchiveHead(nullptr).error; }, "driftArchiveHeadOptions cannot be nil"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Clears what the row before may have recorded; the check for no requests then belongs to this
    // call.
    platform_.Clear();
    auto err = k.call();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), k.error);
    EXPECT_TRUE(platform_.Requests().empty());
  }
}

// A large archive of unknown length goes out chunked, byte for byte, compressed when asked.
TEST_F(GaugewellMonitoring, DriftArchiveUpload) {
  platform_.AddRoute("POST", "/gaugewell/i/v2/monitoring_services/drift/data_marts/dm/subscriptions/s/archives",
                     {Answer::Json(200, R"({"ignored":true})")});
  // 3145728 bytes, far more than one read of the stream hands out, so the body has to be gathered
  // from many pieces.
  const std::string bytes = Archive(3 << 20);
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    platform_.Clear();
    // The setting stays on the client from one call to the next, so each pass sets it explicitly,
    // off first and then on.
    client_->SetEnableGzipCompression(gzip);
    // A new reader for each pass, because one that has been read to its end has no bytes left to
    // give.
    auto o = client_->NewDriftArchivePostOptions("dm", "s", std::make_shared<PieceReader>(bytes));
    // The caller's type is there to be overridden: the request is expected to say
    // application/octet-stream.
    o->SetHeaders({{"Content-Type", "application/zip"}});
    auto r = client_->DriftArchivePost(o.get());
    ASSERT_FALSE(r.error) << r.error->message();
    EXPECT_EQ(r.response->StatusCode, 200);
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& q = reqs[0];
    // With no length known in advance the body is framed in chunks, and a Content-Length must not
    // appear beside that.
    EXPECT_EQ(q.header("Transfer-Encoding"), std::optional<std::string>("chunked"));
    EXPECT_EQ(q.header("Content-Length"), std::nullopt);
    EXPECT_EQ(q.header("Content-Type"), std::optional<std::string>("application/octet-stream"));
    EXPECT_EQ(q.header("Accept"), std::nullopt);
    EXPECT_EQ(q.header("Content-Encoding"), gzip ? std::optional<std::string>("gzip") : std::nullopt);
    EXPECT_EQ(q.decode_error, "");
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two archives
    // of 3 MiB.
    EXPECT_TRUE(q.decoded_body == bytes) << "the archive arrives byte for byte";
    // body is what travelled, decoded_body what it unpacks to. Bytes this close to random hardly
    // shrink, so the bound allows 4096 bytes of growth instead of asking for a smaller body.
    if (gzip) { EXPECT_LT(q.body.size(), bytes.size() + 4096); }
  }
}

// The archive is handed back open and unread, with or without a length; HEAD has only a status.
TEST_F(GaugewellMonitoring, DriftArchiveDownloadAndHead) {
  const std::string path = "/gaugewell/i/v2/monitoring_services/drift/monitor_instances/mi/archives";
  const std::string bytes = Archive(1 << 20);
  Answer sized = Answer::Text(200, bytes);
  Answer chunked;
  // Two pieces of 1000 and 1047576 bytes: the reader has to go on past the first to get the whole
  // archive.
  chunked.chunked = {{bytes.substr(0, 1000)}, {bytes.substr(1000)}};
  // Pointers and not copies, because the trace line tells the two answers apart by address.
  for (const Answer* a : {&sized, &chunked}) {
    SCOPED_TRACE(a == &sized ? "with a length" : "chunked");
    platform_.AddRoute("GET", path, {*a});
    auto o = client_->NewDriftArchiveGetOptions("mi");
    o->SetHeaders({{"Accept", "application/json"}});
    auto r = client_->DriftArchiveGet(o.get());
    ASSERT_FALSE(r.error) << r.error->message();
    ASSERT_TRUE(r.result);
    // Both handles refer to one stream, so reading through either uses up the bytes for the other.
    EXPECT_EQ(r.response->Result.stream, r.result) << "the response holds the same open stream";
    EXPECT_FALSE(r.response->RawResult) << "nothing of the body was read";
    auto all = core::ReadAll(*r.result);
    // Closed before the assertions, since ASSERT_TRUE would leave the test with the stream still
    // open.
    r.result->Close();
    ASSERT_TRUE(all);
    EXPECT_TRUE(*all == bytes);
  }
  // For an error status the body is read and decoded into the error's message, and no stream is
  // handed out.
  platform_.AddRoute("GET", path, {Answer::Json(404, R"({"errors":[{"code":"nf","message":"no archive"}]})")});
  auto missing = client_->DriftArchiveGet(client_->NewDriftArchiveGetOptions("mi").get());
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->message(), "no archive");
  EXPECT_FALSE(missing.result);

  // A HEAD answer carries no body to take a message from, so the error falls back to the status
  // text, "Not Found" for 404. Response and error come back together.
  platform_.AddRoute("HEAD", path, {Answer::Text(404, "")});
  auto head = client_->DriftArchiveHead(client_->NewDriftArchiveHeadOptions("mi").get());
  ASSERT_TRUE(head.response);
  EXPECT_EQ(head.response->StatusCode, 404);
  ASSERT_TRUE(head.error);
  EXPECT_EQ(head.error->message(), "Not Found");
}

}  // namespace
}  // namespace tessel
