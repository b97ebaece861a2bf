// The secret union and the credential records: what decodes into which form, how each form is
// written and validated, and the client's edge requests.
#include <gtest/gtest.h>

#include "core/authenticators.h"
#include "core/unmarshal.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "sdk/credentialv2/credentialv2.h"

namespace tessel {
namespace {

using namespace sdk::credentialv2;
using fake::Answer;

json::Value Parse(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

std::string Compact(const lib::model::RecordInfo& info, const void* record) {
  return json::ToCompact(lib::model::EncodeRecord(info, record));
}

// Decoding a secret always gives the general form; the key is a field, the rest properties.
TEST(SecretUnion, Decodes) {
  struct Case {
    const char* json;
    const char* error;     // null: decodes
    const char* api_key;   // null: absent
    const char* written;   // the form written back
  } cases[] = {
      {R"({"api_key":"K","region":"eu"})", nullptr, "K", R"({"api_key":"K","region":"eu"})"},
      {R"({"region":"eu","zone":{"a":[1,2]}})", nullptr, nullptr, R"({"region":"eu","zone":{"a":[1,2]}})"},
      {R"({"api_key":"K","gone":null})", nullptr, "K", R"({"api_key":"K","gone":null})"},
      {R"({})", nullptr, nullptr, R"({})"},
      {R"({"api_key":7})", "api_key", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    json::Value v = Parse(std::string(R"({"secret":)") + c.json + "}");
    CredentialsCreateOptions o;
    auto st = CredentialsCreateOptions::Info().FindKey("secret")->decode(&v, "secret", &o.Secret);
    if (c.error != nullptr) {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().message().find(c.error), std::string::npos) << st.error().message();
      EXPECT_EQ(o.Secret, nullptr);
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_NE(o.Secret, nullptr);
    EXPECT_TRUE(o.Secret->isaSecret());
    const auto* general = dynamic_cast<const Secret*>(o.Secret.get());
    ASSERT_NE(general, nullptr) << "decoding gives the general form";
    EXPECT_EQ(general->ApiKey.has_value(), c.api_key != nullptr);
    if (c.api_key != nullptr) { EXPECT_EQ(*general->ApiKey, c.api_key); }
    EXPECT_EQ(o.Secret->GetProperty("api_key"), nullptr) << "the key is no property";
    EXPECT_EQ(Compact(o.Secret->FormInfo(), o.Secret->Form()), c.written);
  }
}

// Both forms write the key over a property of its name, and keep a copy of a given map.
TEST(SecretUnion, FormsWriteAndCopy) {
  Secret s;
  EXPECT_EQ(s.GetProperties(), std::nullopt);
  EXPECT_EQ(s.GetProperty("x"), nullptr);
  s.SetProperty("api_key", json::Value("old"));
  EXPECT_EQ(Compact(Secret::Info(), &s), R"({"api_key":"old"})") << "without a key the property is written";
  s.ApiKey = "new";
  EXPECT_EQ(Compact(Secret::Info(), &s), R"({"api_key":"new"})");
  lib::model::AnyMap given = {{"b", json::Value(1)}, {"a", json::Value("x")}};
  s.SetProperties(given);
  given["c"] = json::Value(true);
  EXPECT_EQ(Compact(Secret::Info(), &s), R"({"a":"x","api_key":"new","b":1})");

  auto [key, err] = NewSecretApiKey("K");
  EXPECT_TRUE(err);
  key->SetProperty("region", json::Value("eu"));
  EXPECT_EQ(Compact(SecretApiKey::Info(), key.get()), R"({"api_key":"K","region":"eu"})");
}

// The create options validate the form they hold: the API-key form demands its key.
TEST(SecretUnion, CreateValidatesTheHeldForm) {
  CredentialsCreateOptions o;
  o.Name = "n";
  o.Type = "t";
  o.Secret = std::make_shared<SecretApiKey>();
  auto st = lib::model::ValidateStruct(CredentialsCreateOptions::Info(), &o, "credentialsCreateOptions");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "credentialsCreateOptions failed validation:\nKey: 'CredentialsCreateOptions.Secret.ApiKey' "
            "Error:Field validation for 'ApiKey' failed on the 'required' tag");
  o.Secret = std::make_shared<Secret>();
  EXPECT_TRUE(lib::model::ValidateStruct(CredentialsCreateOptions::Info(), &o, "credentialsCreateOptions"));
}

TEST(CredentialRecords, WrittenAndPatched) {
  CredentialsResponse empty;
  EXPECT_EQ(Compact(CredentialsResponse::Info(), &empty),
            R"({"created_at":null,"creator_id":null,"name":null,"owner":null,"type":null})");
  JSONPatchOperation op;
  op.Op = "add";
  op.Path = "/secret";
  EXPECT_EQ(Compact(JSONPatchOperation::Info(), &op), R"({"op":"add","path":"/secret"})");

  CredentialsResponse r;
  r.Name = "n";
  r.Owner = std::make_shared<Owner>();
  r.Owner->UserID = "u";
  CredentialV2 client;
  auto patch = client.NewCredentialsResponsePatch(&r);
  ASSERT_TRUE(patch);
  ASSERT_EQ(patch->size(), 2u);
  EXPECT_EQ((*patch)[0].Path, "/name");
  EXPECT_EQ((*patch)[1].Path, "/owner");
}

class CredentialClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    auto c = NewCredentialV2({"", platform_.http_url(), core::NewNoAuthAuthenticator()});
    ASSERT_TRUE(c) << c.error().message();
    client_ = *c;
  }
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<CredentialV2> client_;
};

TEST_F(CredentialClient, SecretGetAndPager) {
  platform_.AddRoute("GET", "/v1/task_credentials/c-1/secret", {Answer::Json(200, R"({"api_key":"K","region":"eu"})")});
  auto o = client_->NewSecretGetOptions("c-1");
  o->SetDecrypt(false);
  auto [secret, response, err] = client_->SecretGet(o.get());
  ASSERT_FALSE(err) << err->message();
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(secret->ApiKey, std::optional<std::string>("K"));
  ASSERT_NE(secret->GetProperty("region"), nullptr);
  EXPECT_EQ(platform_.Requests().back().target, "/v1/task_credentials/c-1/secret?decrypt=false");

  // A start token given by the caller is refused; an empty one starts from the first page.
  auto list = client_->NewCredentialsListOptions();
  list->SetStart("x");
  EXPECT_FALSE(client_->NewCredentialsListPager(list.get()));
  list->SetStart("");
  platform_.AddRoute("GET", "/v1/task_credentials",
                     {Answer::Json(200, R"({"next":{"href":"/v1/task_credentials?limit=5"},"credentials":[{"id":"a"}]})")});
  auto pager = client_->NewCredentialsListPager(list.get());
  ASSERT_TRUE(pager);
  auto all = (*pager)->GetAll();
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->size(), 1u) << "a next link without a start token ends the walk";
  EXPECT_FALSE((*pager)->HasNext());

  // An empty id fails the validation before anything is sent.
  const size_t before = platform_.Requests().size();
  auto get = client_->CredentialsGet(client_->NewCredentialsGetOptions("").get());
  ASSERT_TRUE(get.error);
  EXPECT_NE(get.error->message().find("failed on the 'ne' tag"), std::string::npos);
  EXPECT_EQ(platform_.Requests().size(), before);
}

}  // namespace
}  // namespace tessel
