// The notifications client: every operation on the wire (wire_table.json beside this file), the
// validation that descends into the generator and the target before anything is sent, the
// actor union of one form, and the answers (a read of one notification is a list record).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "sdk/notificationvv1/notificationvv1.h"
#include "sdk/wire_rows.h"

namespace tessel {
namespace {

using namespace sdk::notificationvv1;
using fake::Answer;
namespace runtime = sdk::runtime;

// The adjacent literals join into one JSON text. It serves as the answer to a POST, as the single
// element of the list answers, and as the source of the record that Answers decodes and writes
// again.
const std::string kActivity =
    R"({"metadata":{"guid":"g1","url":"/v1/notifications/g1","created_at":"2026-12-01T10:00:00.000Z"},)"
    R"("entity":{"summary":"S","content":"C","type":"t","actor":{"id":"u1","image":{"url":"/i"}},)"
    R"("generator":{"name":"n"},"target":{"id":"1"}}})";

// The platform and the instance id are set up before each test, and the test then makes its own
// client. That client is local to the test body, so it is gone before the platform is destroyed.
class NotificationClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    home_.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "inst-1");
  }
  // The options type and the factory function are template arguments, so the helper can build this
  // service's client for the given URL. Callers check the pointer before using it.
  std::shared_ptr<NotificationVv1> Client() { return wire::LocalClient<NotificationVv1Options, &NewNotificationVv1>(platform_.http_url()); }
  fake::TempHome home_;
  fake::Platform platform_;
};

// The type is written with its namespace because inside the fixture's tests the bare name Client
// means the member function above.
#define TESSEL_OP(name) {#name, &wire::Run<&sdk::notificationvv1::Client::name>}
TEST_F(NotificationClient, EveryOperationOnTheWire) {
  // The trailing star covers both the collection and a single notification. A POST gets the bare
  // record; any other method gets it wrapped in a list, the form that both reads expect.
  platform_.AddHandler("*", "/v1/notifications*", [](const fake::RecordedRequest& r) {
    return Answer::Json(200, r.method == "POST" ? kActivity : R"({"total_results":1,"resources":[)" + kActivity + "]}");
  });
  auto client = Client();
  ASSERT_TRUE(client);
  const std::map<std::string, wire::Call<sdk::notificationvv1::Client>> ops = {
      TESSEL_OP(PostNotifications), TESSEL_OP(GetNotifications), TESSEL_OP(GetNotification)};
  auto rows = wire::LoadRows("tests/sdk/notificationvv1/wire_table.json");
  ASSERT_TRUE(rows) << rows.error().message();
  // The helper runs the rows and passes each one to the callback with its outcome and recorded
  // request. The callback checks the result and the request against the row, then the two headers
  // that every request must carry.
  wire::RunRows<sdk::notificationvv1::Client>(*rows, ops, *client, platform_, {{"X-Caller", "c"}},
                [](const json::Value& row, const runtime::HeaderMap&, const wire::Outcome& out,
                   const fake::RecordedRequest& r) {
                  EXPECT_EQ(out.result, wire::Text(row, "result"));
                  EXPECT_TRUE(out.result_in_response);
                  wire::ExpectRequest(row, r);
                  EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>("inst-1"));
                  EXPECT_EQ(r.header("X-Caller"), std::optional<std::string>("c"));
                });
}
#undef TESSEL_OP

// Builds options whose content, type and actor are always set, so that only the generator or the
// target can cause a refusal. The keys in the text are the names of the options' members. An empty
// target leaves that member out altogether: {"type":"g"} and "" give
// {"Content":"c","Type":"t","Actor":{},"Generator":{"type":"g"}}.
std::shared_ptr<PostNotificationsOptions> Post(const std::string& generator, const std::string& target) {
  auto o = std::make_shared<PostNotificationsOptions>();
  // Both arguments are pasted in as JSON text and the parse result is used unchecked, so they must
  // be valid JSON.
  json::Value set = *json::Parse(R"({"Content":"c","Type":"t","Actor":{},"Generator":)" + generator +
                                 (target.empty() ? "" : R"(,"Target":)" + target) + "}");
  // No value means that every member was filled. EXPECT is used because ASSERT returns without a
  // value, which a function with a return type does not allow.
  EXPECT_EQ(wire::Fill(PostNotificationsOptions::Info(), o.get(), set), std::nullopt);
  return o;
}

// A generator or target short of a member, an empty guid, an absent record: refused, no
// response, nothing sent.
TEST_F(NotificationClient, RefusedBeforeSending) {
  auto client = Client();
  ASSERT_TRUE(client);
  struct Case {
    const char* name;
    std::optional<Error> error;
    std::string field;  // the member the report names; empty: only the head
    const char* head;
    bool response;
  };
  // Keeps just the error and whether there was a response. The options are a temporary that lives
  // until the call has returned.
  auto post = [&](const std::string& g, const std::string& t) {
    auto r = client->PostNotifications(Post(g, t).get());
    return std::make_pair(r.error, r.response != nullptr);
  };
  // The generator is complete here, so a report naming Name must come from the target.
  auto [target_error, target_response] = post(R"({"type":"g","name":"n"})", R"({"id":"1","url":"/u","type":"asset"})");
  // With no target at all, the same field name can only come from the generator.
  auto [generator_error, generator_response] = post(R"({"type":"g"})", "");
  // Making the options with an empty guid is not refused; the call is.
  auto empty_guid = client->GetNotification(client->NewGetNotificationOptions("").get());
  // Null options are reported with a message of their own that names no field, so this case leaves
  // the field empty.
  auto nil = client->GetNotifications(nullptr);
  const Case cases[] = {
      {"target without name", target_error, "Name", "postNotificationsOptions failed validation:", target_response},
      {"generator without name", generator_error, "Name", "postNotificationsOptions failed validation:",
       generator_response},
      {"empty guid", empty_guid.error, "Guid", "getNotificationOptions failed validation:", empty_guid.response != nullptr},
      {"nil options", nil.error, "", "getNotificationsOptions cannot be nil", nil.response != nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.error);
    EXPECT_TRUE(c.error->message().starts_with(c.head)) << c.error->message();
    if (!c.field.empty()) { EXPECT_NE(c.error->message().find(c.field), std::string::npos) << c.error->message(); }
    EXPECT_FALSE(c.response);
  }
  // The platform is new for this test and is not cleared, so an empty list covers all four calls
  // above.
  EXPECT_TRUE(platform_.Requests().empty());
}

// A read of one notification is the list record; an empty answer gives no result and no error;
// the actor decodes as its one form.
TEST_F(NotificationClient, Answers) {
  platform_.AddRoute("GET", "/v1/notifications/g1", {Answer::Json(200, R"({"total_results":1,"resources":[)" + kActivity + "]}")});
  // Status 200 with no body at all, for the last part of this test.
  platform_.AddRoute("GET", "/v1/notifications", {Answer::Text(200, "")});
  auto client = Client();
  ASSERT_TRUE(client);
  auto [list, response, err] = client->GetNotification(client->NewGetNotificationOptions("g1").get());
  ASSERT_FALSE(err) << err->message();
  ASSERT_TRUE(list && list->Resources && list->Resources->size() == 1);
  EXPECT_EQ(list->TotalResults, std::optional<int64_t>(1));
  // Refers into the list, which must stay alive while the record is examined.
  const ActivityResource& a = list->Resources->front();
  ASSERT_TRUE(a.Metadata && a.Metadata->CreatedAt);
  EXPECT_EQ(a.Metadata->Guid, std::optional<std::string>("g1"));
  ASSERT_TRUE(a.Entity && a.Entity->Actor);
  // The actor is held through a pointer to a more general type. The cast gives null if the object
  // is of another type, so it is checked before use.
  const auto* actor = dynamic_cast<const TheActorSchema*>(a.Entity->Actor.get());
  ASSERT_NE(actor, nullptr);
  EXPECT_EQ(actor->ID, std::optional<std::string>("u1"));
  ASSERT_TRUE(actor->Image);
  EXPECT_EQ(actor->Image->URL, std::optional<std::string>("/i"));
  // Answers are never validated: the generator and target lack required members.
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(ActivityResource::Info(), &a)),
            R"({"metadata":{"guid":"g1","url":"/v1/notifications/g1","created_at":"2026-12-01T10:00:00.000Z"},)"
            R"("entity":{"summary":"S","content":"C","type":"t","actor":{"id":"u1","image":{"url":"/i"}},)"
            R"("target":{"id":"1","url":null,"type":null,"name":null},"generator":{"type":null,"name":"n"}}})");

  // The result is null without an error, so a caller has to test the result as well as the error.
  auto empty = client->GetNotifications(client->NewGetNotificationsOptions().get());
  EXPECT_FALSE(empty.error) << empty.error->message();
  EXPECT_FALSE(empty.result);
  ASSERT_TRUE(empty.response);
}

TEST(NotificationClientURL, NoneWithoutOptionOrProperty) {
  fake::TempHome home;
  home.Set("NOTIFICATION_AUTH_TYPE", "noauth");
  // No value removes the variable, so a setting from outside cannot supply a URL.
  home.Set("NOTIFICATION_URL", std::nullopt);
  auto made = NewNotificationVv1UsingExternalConfig({});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ((*made)->GetServiceURL(), "");
  // Read when a client is made, so a second one is built after the change. The address is only
  // read back and no request is sent.
  home.Set("NOTIFICATION_URL", "http://127.0.0.1:9/n");
  made = NewNotificationVv1UsingExternalConfig({});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ((*made)->GetServiceURL(), "http://127.0.0.1:9/n");
}

}  // namespace
}  // namespace tessel
