// The promotion's pieces in process: the back-end's body from the request body, and the
// endpoint by cloud and by release.
#include <gtest/gtest.h>

#include <string>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "plugin/commands/tovrinv2/transfer.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "sdk/config/config.h"

namespace tessel::plugin::commands::tovrinv2 {
namespace {

namespace cat = ::tessel::sdk::tovrinv2;

// Pins down how a promotion request is built: the JSON body translated from the caller's options,
// the endpoint picked from the active profile, and the host and headers that go on the wire. The
// first two tests call the translating functions directly; the third sends through a real client
// to a fake platform on a local port. The endpoint and sending tests hand the address of a local
// profile to SetActiveProfile before they call the code and set it back to null at their end,
// since the profile dies with its scope.
TEST(Promotion, BodyTranslation) {
  struct Case {
    std::string name;
    std::string request;  // the request body
    std::optional<std::string> revision;
    std::string body;  // the back-end's body, compact; empty: the error "mode must be a number"
  } cases[] = {
      {"mode 0, a space and name and tags", R"({"mode":0,"space_id":"s-1","metadata":{"name":"N","tags":["t"]}})",
       std::nullopt, R"({"projectId":"p-1","spaceId":"s-1","assetName":"N","assetTags":["t"]})"},
      {"no space is null; other keys are not used", R"({"other":1,"metadata":{"owner":"x"}})", std::nullopt,
       R"({"projectId":"p-1","spaceId":null})"},
      {"a space of any value, unchanged; a revision", R"({"space_id":{"id":7}})", "3",
       R"({"projectId":"p-1","spaceId":{"id":7},"revisionId":"3"})"},
      {"every metadata member, values unchanged", R"({"metadata":{"description":5,"tags":null,"name":["a"]}})",
       "latest", R"({"projectId":"p-1","spaceId":null,"revisionId":"latest","assetName":["a"],"assetDescription":5,"assetTags":null})"},
      {"metadata that is no object is left out", R"({"metadata":"m"})", std::nullopt, R"({"projectId":"p-1","spaceId":null})"},
      {"a mode of digits", R"({"mode":"16"})", std::nullopt, R"({"projectId":"p-1","spaceId":null})"},
      {"a large integral mode", R"({"mode":8000000})", std::nullopt, R"({"projectId":"p-1","spaceId":null})"},
      {"a mode of letters", R"({"mode":"x"})", std::nullopt, ""},
      {"a fractional mode", R"({"mode":1.5})", std::nullopt, ""},
      {"a null mode", R"({"mode":null})", std::nullopt, ""},
      {"a true mode", R"({"mode":true})", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cat::PromoteAssetV2Options options;
    options.ProjectID = "p-1";
    options.AssetID = "a-1";
    options.RevisionID = c.revision;
    auto parsed = json::Parse(c.request);
    ASSERT_TRUE(parsed.has_value());
    std::map<std::string, json::Value> body;
    // The copy into a std::map sorts the keys, so the first case arrives as metadata, mode,
    // space_id. The expected text still has spaceId before assetName: the output order is the
    // translation's own.
    for (const auto& [k, v] : parsed->as_object()) body.emplace(k, v);
    options.RequestBody = body;
    auto out = translatePromoteRequestBody(options);
    // An empty expected body marks an error case. A mode that passes, such as "16" or 8000000,
    // leaves no trace in the output; it is only checked to be a whole number.
    if (c.body.empty()) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message(), "mode must be a number");
    } else {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(json::ToCompact(*out), c.body);
    }
  }
}

TEST(Promotion, EndpointByCloudAndRelease) {
  struct Case {
    std::string url, version, endpoint;
  } cases[] = {
      {"https://api.dataplatform.oriel.cindral.cloud", "", "/projects/api/rest/catalogs/assets/{asset_id}/promote"},
      {"https://oriel.example.com", "3.5.0.0", "/api/rest/catalogs/assets/{asset_id}/promote"},
      {"https://oriel.example.com", "3.0.1.0", "/api/rest/catalogs/assets/{asset_id}/promote"},
      {"https://oriel.example.com", "3.5.1.0", "/projects/api/rest/catalogs/assets/{asset_id}/promote"},
      {"https://oriel.example.com", "4.6.1.0", "/projects/api/rest/catalogs/assets/{asset_id}/promote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.version);
    sdk::config::Profile profile;
    profile.Properties.URL = c.url;
    profile.Properties.Version = c.version;
    SetActiveProfile(&profile);
    EXPECT_EQ(getPromoteEndpoint(), c.endpoint);
  }
  SetActiveProfile(nullptr);
}

// On the public cloud the back-end answers on the platform's host: only a leading "api." label
// of the client's host goes ("api.localhost" -> "localhost"); the user's token goes twice.
TEST(Promotion, PublicCloudHostAndHeaders) {
  fake::TempHome home;
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  platform.AddRoute("POST", "/projects/api/rest/catalogs/assets/a-1/promote", {fake::Answer::Json(200, "{}")});
  sdk::config::Profile profile;
  // The profile names the cloud, which selects the endpoint and the host rewrite, while the
  // client's own URL below points at the fake platform. The two are set independently.
  profile.Properties.URL = "https://api.dataplatform.oriel.cindral.cloud";
  SetActiveProfile(&profile);
  auto auth = core::NewBearerTokenAuthenticator("tok-1");
  ASSERT_TRUE(auth.has_value());
  const std::string port = std::to_string(platform.http_port());
  cat::PromoteAssetV2Options options;
  options.ProjectID = "p-1";
  options.AssetID = "a-1";
  options.RequestBody = std::map<std::string, json::Value>{{"space_id", json::Value("s-1")}};
  options.Headers = sdk::runtime::HeaderMap{{"X-Extra", "1"}};
  // Declared outside the loop because the check after it reuses the last client made.
  std::shared_ptr<cat::TovrinV2> client;
  struct Case {
    std::string host, path, sent_host, sent_path;
  } cases[] = {
      {"api.localhost", "", "localhost", ""},
      {"localhost", "/api.v1", "localhost", "/api.v1"},  // an "api." past the host stays
  };
  // The base path of the second case is kept in front of the endpoint, so the request needs a
  // route of its own.
  platform.AddRoute("POST", "/api.v1/projects/api/rest/catalogs/assets/a-1/promote", {fake::Answer::Json(200, "{}")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + c.path);
    // Drops the requests recorded for the previous case, so that exactly one is expected below;
    // the routes stay.
    platform.Clear();
    cat::TovrinV2Options o;
    o.URL = "http://" + c.host + ":" + port + c.path;
    o.Authenticator = *auth;
    auto made = cat::NewTovrinV2(o);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    client = *made;
    core::RequestResult sent = PromoteAssetBFF(*client, core::Context::Background(), &options);
    ASSERT_FALSE(sent.error.has_value()) << sent.error->message();
    auto got = platform.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, c.sent_path + "/projects/api/rest/catalogs/assets/a-1/promote");
    EXPECT_EQ(got[0].header("Host"), std::optional<std::string>(c.sent_host + ":" + port));
    EXPECT_EQ(got[0].header("Authorization"), std::optional<std::string>("Bearer tok-1"));
    EXPECT_EQ(got[0].header("X-UAA-Authorization"), std::optional<std::string>("Bearer tok-1"));
    EXPECT_EQ(got[0].header("X-Extra"), std::optional<std::string>("1"));
    // The body on the wire is the compact JSON followed by one newline.
    EXPECT_EQ(got[0].body, R"({"projectId":"p-1","spaceId":"s-1"})" "\n");
  }

  // Without an authenticator nothing is sent.
  platform.Clear();
  // Taken from the live client, so the failure has to come from the sending step and not from the
  // client's construction.
  client->Service->Options->Authenticator = nullptr;
  core::RequestResult sent = PromoteAssetBFF(*client, core::Context::Background(), &options);
  ASSERT_TRUE(sent.error.has_value());
  EXPECT_EQ(sent.error->message(), "Authentication information was not properly configured.");
  EXPECT_EQ(PromoteAssetBFF(*client, core::Context::Background(), nullptr).error->message(),
            "promoteAssetV2Options cannot be nil");
  // Covers both refused calls above, the one without an authenticator and the one with null
  // options, since the record was cleared before them.
  EXPECT_TRUE(platform.Requests().empty());
  SetActiveProfile(nullptr);
}

}  // namespace
}  // namespace tessel::plugin::commands::tovrinv2
