// The client facade: the getters' URL rules and Userfs switches, the one shared
// transport under every client, WithScope's sharing, IsOriel301, the CA file, the git-based
// test (a failed probe kept as no answer), and the choice of the files back-end.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/context.h"
#include "core/http.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/files/files.h"
#include "sdk/client/client.h"
#include "sdk/client/files/asset_files.h"
#include "sdk/client/files/files.h"
#include "sdk/config/settings.h"
#include "sdk/connectionv2/connectionv2.h"
#include "sdk/credentialv2/credentialv2.h"
#include "sdk/environmentv2/environmentv2.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/notebookv2/notebookv2.h"
#include "sdk/parametersetv2/parametersetv2.h"
#include "sdk/pipelinev1/pipelinev1.h"
#include "sdk/projectv2/projectv2.h"
#include "sdk/spacev2/spacev2.h"
#include "sdk/tovrinv2/tovrinv2.h"

namespace tessel::sdk::client {
namespace {

using fake::Answer;

// Drives the client facade against a local fake platform and checks what its getters build, share,
// keep and refuse. MakeConfig makes the configuration with its transport, Facade wraps it in a
// client, WithScope derives narrower clients from that, and As opens the concrete type behind a
// getter's interface. The platform records what it receives, so tests count project reads to learn
// when the git probe ran. Some tests change global settings for the public cloud or the file size
// bound and put them back before they end.
auto Bg() { return core::Context::Background(); }

// A failure is recorded and an empty Config returned, so the error Result is never dereferenced.
// The five-second limit set here is the 5000 ms timeout that the getters test expects on the HTTP
// clients.
Config MakeConfig(const std::string& url, const std::string& version) {
  auto c = NewConfigWithLimits(Bg(), url, version, "", false, 20, 5, std::chrono::seconds(5));
  EXPECT_TRUE(c) << c.error().message();
  return c ? *c : Config{};
}

// The default version makes this a private install whatever the host is. Tests of the public cloud
// must pass an empty version.
std::shared_ptr<Client> Facade(const std::string& url, const std::string& version = "4.6.1") {
  auto made = NewClient(core::NewNoAuthAuthenticator(), MakeConfig(url, version));
  EXPECT_TRUE(made);
  return *made;
}

OrielScope Project(std::string id) { return OrielScope{.ProjectID = std::move(id)}; }
OrielScope Space(std::string id) { return OrielScope{.SpaceID = std::move(id)}; }

// Made is named by the caller and Interface is deduced from the Result. On failure the caller gets
// a default-built static object, one per Made type, so it can go on reading fields after the
// failure is recorded. On success the reference points into the made object, which outlives the
// temporary Result because the facade keeps its clients.
template <class Made, class Interface>
Made& As(const Result<std::shared_ptr<Interface>>& got) {
  static Made none;
  if (!got) {
    ADD_FAILURE() << got.error().message();
    return none;
  }
  // The cast gives null when the getter built another implementation, which the next check
  // reports.
  auto* made = dynamic_cast<Made*>(got->get());
  EXPECT_NE(made, nullptr);
  return made != nullptr ? *made : none;
}

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    // The project id selects the answer: p-broken gets a 500, p-git a project with local git
    // storage, and any other id a plain project without storage.
    auto project = [](const fake::RecordedRequest& r) {
      const std::string& id = r.path_params.at("id");
      if (id == "p-broken") return Answer::Json(500, R"({"errors":[{"code":"x","message":"the disk is on fire"}]})");
      // The fragment brings its own leading comma, so the entity remains valid JSON whether or not
      // storage is added after the name.
      std::string storage = id == "p-git" ? R"(,"storage":{"type":"local_git_storage"})" : "";
      return Answer::Json(200, R"({"metadata":{"guid":")" + id + R"("},"entity":{"name":"n")" + storage + "}}");
    };
    platform_.AddHandler("GET", "/v2/projects/{id}", project);
    // The second route serves facades whose URL carries the path /base/path, since their project
    // reads go below it.
    platform_.AddHandler("GET", "/base/path/v2/projects/{id}", project);
  }
  // Selects by path prefix and keeps the order in which Requests lists them, so index 0 is the
  // earliest match.
  std::vector<fake::RecordedRequest> Under(std::string_view prefix) {
    std::vector<fake::RecordedRequest> out;
    for (auto& r : platform_.Requests())
      if (r.path.starts_with(prefix)) out.push_back(std::move(r));
    return out;
  }
  // Neither prefix begins with the other, so no read is counted twice, and the sum holds for
  // facades with or without a base path.
  size_t ProjectReads() { return Under("/v2/projects/").size() + Under("/base/path/v2/projects/").size(); }

  // Declared before the platform, so it is constructed first and destroyed last.
  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(FacadeTest, GettersBuildOverTheOneTransportWithTheirURLRules) {
  // The URL's own path is dropped for the user file system; the port stays.
  auto facade = Facade(platform_.http_url() + "/base/path");
  const Config& config = facade->GetConfig();
  ASSERT_TRUE(config.defaultRoundTripper);
  struct Case {
    const char* name;
    OrielScope scope;
    bool userfs;
  } cases[] = {
      {"git-based project", Project("p-git"), true},
      {"plain project", Project("p-plain"), false},
      {"space", Space("S"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own narrowed client, so neither a git answer nor a scope-bound client can
    // come from the case before.
    auto scoped = facade->WithScope(c.scope);
    auto& tovrin = As<tovrinv2::TovrinV2>(scoped->TovrinClient(Bg()));
    // For the git-based project /base/path gives way to /userfs on the same host and port; the
    // other two cases keep the full URL.
    EXPECT_EQ(tovrin.Service->GetServiceURL(),
              c.userfs ? platform_.http_url() + "/userfs" : platform_.http_url() + "/base/path");
    // Comparing with a filled optional means an unset Userfs fails too, even where false is
    // expected.
    EXPECT_EQ(As<connectionv2::ConnectionV2>(scoped->ConnectionClient(Bg())).Userfs, std::optional<bool>(c.userfs));
    EXPECT_EQ(As<environmentv2::EnvironmentV2>(scoped->EnvironmentClient(Bg())).Userfs, std::optional<bool>(c.userfs));
    EXPECT_EQ(As<jobv2::JobV2>(scoped->JobClient(Bg())).Userfs, std::optional<bool>(c.userfs));
    // Every client: the facade's URL (but the catalog's), authenticator, user agent and
    // transport, no default headers.
    std::vector<std::shared_ptr<core::BaseService>> services = {
        tovrin.Service,
        As<connectionv2::ConnectionV2>(scoped->ConnectionClient(Bg())).Service,
        As<environmentv2::EnvironmentV2>(scoped->EnvironmentClient(Bg())).Service,
        As<jobv2::JobV2>(scoped->JobClient(Bg())).Service,
        As<notebookv2::NotebookV2>(scoped->NotebookClient(Bg())).Service,
        As<parametersetv2::ParameterSetV2>(scoped->ParameterSetClient(Bg())).Service,
        As<pipelinev1::PipelineV1>(scoped->PipelineClient(Bg())).Service,
        As<credentialv2::CredentialV2>(scoped->CredentialClient(Bg())).Service,
        As<projectv2::ProjectV2>(scoped->ProjectClient(Bg())).Service,
        As<spacev2::SpaceV2>(scoped->SpaceClient(Bg())).Service,
    };
    for (size_t i = 0; i < services.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& s = services[i];
      // Index 0 is the tovrin service, whose URL depends on the case and has been checked above.
      // It must stay first in the list for this skip to be right.
      if (i > 0) { EXPECT_EQ(s->GetServiceURL(), platform_.http_url() + "/base/path"); }
      EXPECT_EQ(s->UserAgent, kUserAgent);
      EXPECT_TRUE(s->DefaultHeaders.entries().empty());
      // Asserted rather than expected, because the next two lines dereference the client.
      ASSERT_TRUE(s->GetHTTPClient());
      // Compares pointers: the clients must share the very transport object of the facade's
      // configuration, not an equal one.
      EXPECT_EQ(s->GetHTTPClient()->transport, config.defaultRoundTripper);
      EXPECT_EQ(s->GetHTTPClient()->timeout, std::chrono::milliseconds(5000));
    }
    // Kept: the same client on the second call.
    EXPECT_EQ(scoped->JobClient(Bg())->get(), scoped->JobClient(Bg())->get());
  }
  // One probe per scope: the git-based project and the plain one.
  EXPECT_EQ(ProjectReads(), 2u);
  // The wire: the user agent of the facade.
  auto projects = facade->ProjectClient(Bg());
  ASSERT_TRUE(projects);
  projectv2::ProjectGetOptions get;
  get.ProjectID = "p-plain";
  // Drops the requests recorded so far, so the single read below can be counted exactly. The
  // handlers must survive this, as they still have to answer that read.
  platform_.Clear();
  auto [p, response, err] = (*projects)->ProjectGetWithContext(Bg(), &get);
  ASSERT_FALSE(err) << err->message();
  auto sent = Under("/base/path/v2/projects/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("User-Agent"), std::optional<std::string>(kUserAgent));
}

TEST_F(FacadeTest, WithScopeSharesSomeClientsAndNothingElse) {
  auto facade = Facade(platform_.http_url());
  auto a = facade->WithScope(Space("S1"));
  // These clients must exist on a before it is narrowed, because only clients already made can be
  // handed on. The braced list makes all five before the first check.
  for (auto made : {a->ProjectClient(Bg()).has_value(), a->SpaceClient(Bg()).has_value(),
                    a->NotebookClient(Bg()).has_value(), a->JobClient(Bg()).has_value(), a->TovrinClient(Bg()).has_value()})
    ASSERT_TRUE(made);
  auto b = a->WithScope(Space("S2"));
  // Project, space and notebook clients are carried over to the new scope as the same objects.
  EXPECT_EQ(a->ProjectClient(Bg())->get(), b->ProjectClient(Bg())->get());
  EXPECT_EQ(a->SpaceClient(Bg())->get(), b->SpaceClient(Bg())->get());
  EXPECT_EQ(a->NotebookClient(Bg())->get(), b->NotebookClient(Bg())->get());
  // Job and tovrin clients depend on the scope through their user file system choice, so b must
  // build its own.
  EXPECT_NE(a->JobClient(Bg())->get(), b->JobClient(Bg())->get());
  EXPECT_NE(a->TovrinClient(Bg())->get(), b->TovrinClient(Bg())->get());
  // Clients made after the narrowing are not taken back by the facade it came from.
  auto c = facade->WithScope(Space("S3"));
  auto d = c->WithScope(Space("S4"));
  // The facade had no notebook client when c was derived from it, so c makes one for itself and
  // the facade later makes a different one.
  auto made_later = c->NotebookClient(Bg());
  EXPECT_NE(made_later->get(), facade->NotebookClient(Bg())->get());
  // Narrowing returns a new client and leaves its source alone: a still has S1 and the first
  // facade still has no scope.
  EXPECT_EQ(b->GetScope()->SpaceID, "S2");
  EXPECT_EQ(a->GetScope()->SpaceID, "S1");
  EXPECT_FALSE(facade->GetScope().has_value());
  // The files back-end is made anew for the new scope, and kept.
  auto fa = a->FilesClient(Bg());
  auto fb = b->FilesClient(Bg());
  ASSERT_TRUE(fa && fb);
  EXPECT_NE(fa->get(), fb->get());
  EXPECT_EQ(fa->get(), a->FilesClient(Bg())->get());
  EXPECT_EQ(a->GetConfig().defaultRoundTripper, b->GetConfig().defaultRoundTripper);
}

TEST_F(FacadeTest, AFailedGitProbeKeepsNothing) {
  auto scoped = Facade(platform_.http_url())->WithScope(Project("p-broken"));
  auto files = scoped->FilesClient(Bg());
  ASSERT_FALSE(files);
  // Only the start is compared, since the rest of the message comes from the failed project read.
  EXPECT_TRUE(files.error().message().starts_with("Unable to retrieve project p-broken: ")) << files.error().message();
  // This getter needs the git answer too and so causes the second of the two reads counted below.
  EXPECT_FALSE(scoped->JobClient(Bg()));
  // The answer must stay unset rather than false. A stored false would let the next getter build a
  // client as though the project were known not to be git-based.
  EXPECT_FALSE(scoped->GetConfig().scopeIsGitBased.has_value());
  // Asked again each time: nothing was kept.
  EXPECT_EQ(ProjectReads(), 2u);
  // On the public cloud no probe is made.
  config::ConfigSettings s;
  s.public_cloud_domain = "127.0.0.1";
  config::SetConfigSettings(s);
  auto cloud = Facade(platform_.http_url(), "")->WithScope(Project("p-broken"));
  EXPECT_TRUE(cloud->JobClient(Bg()));
  // The count stays at 2 although p-broken would have answered 500, so the job client was built
  // without asking for the project.
  EXPECT_EQ(ProjectReads(), 2u);
  config::ResetConfigSettings();
}

TEST_F(FacadeTest, IsOriel301) {
  struct Case {
    std::string version;
    bool answer;
  } cases[] = {{"3.0.1.0", true}, {"3.0.1", true}, {"3.0.0.9", true}, {"3.5.0", false}, {"", false}, {"4.6.1", false}};
  for (const auto& c : cases) {
    Config config;
    config.OrielVersion = c.version;
    auto got = config.IsOriel301();
    // The Result converts to true when it holds any answer, even false, so success is checked here
    // and the answer itself through the star.
    ASSERT_TRUE(got) << c.version;
    EXPECT_EQ(*got, c.answer) << c.version;
  }
  Config bad;
  bad.OrielVersion = "three";
  EXPECT_FALSE(bad.IsOriel301());
}

TEST_F(FacadeTest, CACertificateFiles) {
  const std::string junk = home_.path() + "/junk.pem";
  std::ofstream(junk) << "this is not a certificate\n";
  // The file can be read but holds no certificate, which must stop the configuration from being
  // made instead of leaving it with an empty pool.
  auto none = NewConfigWithLimits(Bg(), platform_.https_url(), "4.6.1", junk, false, 2, 1, std::chrono::seconds(5));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "unable to setup CA cert in the cert pool");
  auto missing = NewConfigWithLimits(Bg(), platform_.https_url(), "4.6.1", home_.path() + "/nowhere.pem", false, 2, 1,
                                     std::chrono::seconds(5));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("nowhere.pem"), std::string::npos) << missing.error().message();
  // A CA file is a host file: one over the size bound is refused unread.
  const auto files = lib::files::GetSettings();
  // The junk file is 26 bytes long, well over the bound of 8. The lock wait is carried over,
  // because the call replaces the settings as a whole.
  lib::files::SetSettings({.lock_wait = files.lock_wait, .max_file_bytes = 8});
  auto large = NewConfigWithLimits(Bg(), platform_.https_url(), "4.6.1", junk, false, 2, 1, std::chrono::seconds(5));
  // Restored before the assertion, since a failing ASSERT returns from the test at once and would
  // leave the 8-byte bound in force.
  lib::files::SetSettings(files);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message(), "read " + junk + ": file too large (more than 8 bytes; at most 8 bytes are read)");

  // The test CA's listener: trusted with the file, refused without it.
  platform_.AddRoute("GET", "/ping", {Answer::Text(200, "pong")});
  // Gives the body on success and the error text otherwise, so one string comparison tells a
  // trusted connection from a refused one. The client comes from the given configuration and so
  // uses that configuration's trust settings.
  auto get = [&](Config& c) {
    core::HttpRequest request;
    request.method = "GET";
    request.url = *core::URL::Parse(platform_.https_url() + "/ping");
    request.ctx = Bg();
    auto answer = c.NewHTTPClient()->Do(request);
    if (!answer) return answer.error().message();
    return core::ReadAll(*answer->body).value_or("<read failed>");
  };
  auto with = NewConfigWithLimits(Bg(), platform_.https_url(), "4.6.1", platform_.ca_file(), false, 2, 1,
                                  std::chrono::seconds(5));
  ASSERT_TRUE(with) << with.error().message();
  ASSERT_TRUE(with->caCertPool);
  EXPECT_EQ(get(*with), "pong");
  // A copy shares the pool and the transport.
  Config copy = with->WithScope(Space("S"));
  EXPECT_EQ(copy.caCertPool, with->caCertPool);
  EXPECT_EQ(copy.defaultRoundTripper, with->defaultRoundTripper);
  auto without = NewConfigWithLimits(Bg(), platform_.https_url(), "4.6.1", "", false, 2, 1, std::chrono::seconds(5));
  ASSERT_TRUE(without);
  // With no CA file named there is no pool of its own, and the request below must not reach
  // "pong".
  EXPECT_FALSE(without->caCertPool);
  EXPECT_NE(get(*without), "pong");
  // The true argument turns certificate checking off, so the same listener answers although no CA
  // file is given.
  auto skip = NewConfigWithLimits(Bg(), platform_.https_url(), "4.6.1", "", true, 2, 1, std::chrono::seconds(5));
  ASSERT_TRUE(skip);
  EXPECT_EQ(get(*skip), "pong");
  // A second build of the transport is refused.
  EXPECT_EQ(with->initDefaultTransport(Bg()).error().message(), "default transport already initialized");
}

TEST_F(FacadeTest, FilesClientChoice) {
  auto private_install = Facade(platform_.http_url());
  EXPECT_EQ(private_install->FilesClient(Bg()).error().message(), "Oriel scope not set in the client configuration");
  // On a private install a catalog is a valid scope for asset files; on the public cloud the same
  // scope is refused further down.
  auto catalog = private_install->WithScope(OrielScope{.CatalogID = "C"})->FilesClient(Bg());
  ASSERT_TRUE(catalog) << catalog.error().message();
  EXPECT_NE(dynamic_cast<files::AssetFiles*>(catalog->get()), nullptr);
  // A git-based project's asset files go through the user file system.
  auto git = AssetFilesClient(*private_install->WithScope(Project("p-git")), Bg());
  ASSERT_TRUE(git) << git.error().message();
  EXPECT_EQ((*git)->Client->Userfs, std::optional<bool>(true));
  EXPECT_EQ((*git)->Client->Service->GetHTTPClient()->transport, private_install->GetConfig().defaultRoundTripper);

  config::ConfigSettings s;
  s.public_cloud_domain = "127.0.0.1";
  config::SetConfigSettings(s);
  auto cloud = Facade(platform_.http_url(), "");
  EXPECT_TRUE(cloud->GetConfig().IsPublicCloud());
  EXPECT_EQ(cloud->WithScope(OrielScope{.CatalogID = "C"})->FilesClient(Bg()).error().message(),
            "only projects and spaces acts as a file storage");
  // A project without storage gives null, which the credentials reader refuses.
  EXPECT_EQ(cloud->WithScope(Project("p-plain"))->FilesClient(Bg()).error().message(),
            "neither IAM nor HMAC credentials provided in connection");
  config::ResetConfigSettings();
  // Building a files back-end, or being refused one, sends no request to the asset files service.
  EXPECT_TRUE(Under("/v2/asset_files").empty());
}

TEST_F(FacadeTest, ConnectionFilesClientRefusals) {
  platform_.AddHandler("GET", "/v2/connections/{id}", [](const fake::RecordedRequest& r) {
    const std::string& id = r.path_params.at("id");
    if (id == "gone") return Answer::Json(404, R"({"errors":[{"code":"COMSV3006E","message":"COMSV3006E: not found"}]})");
    // Both ids beginning with "vol" map to the volumes type and "odd" to an unsupported one. Any
    // other id, such as K, gets dt-none, whose type record below has no name.
    std::string type = id == "vol" || id == "vol-no-token" ? "dt-volumes" : id == "odd" ? "dt-odd" : "dt-none";
    // For vol-no-token the access_token member is absent altogether, while the other connections
    // carry it with an empty value.
    std::string props = id == "vol-no-token" ? R"({"volume":"v"})" : R"({"volume":"v","access_token":""})";
    return Answer::Json(200, R"({"entity":{"datasource_type":")" + type + R"(","properties":)" + props + "}}");
  });
  // The datasource type is a second lookup, made with the id found in the connection. For dt-none
  // the expected error quotes the record with "entity" before "metadata", the reverse of the order
  // sent here, so the text is written out again from the decoded value.
  platform_.AddHandler("GET", "/v2/datasource_types/{id}", [](const fake::RecordedRequest& r) {
    const std::string& id = r.path_params.at("id");
    if (id == "dt-none") return Answer::Json(200, R"({"metadata":{"asset_id":"dt-none"},"entity":{}})");
    return Answer::Json(200, R"({"entity":{"name":")" + std::string(id == "dt-volumes" ? "volumes" : "odd") + R"("}})");
  });
  auto facade = Facade(platform_.http_url());
  struct Case {
    const char* name;
    OrielScope scope;
    std::string asset_type, id;
    std::string error;
  } cases[] = {
      {"no scope", OrielScope{}, "connection", "K", "Oriel scope not set in the client configuration"},
      {"not a connection", Project("p-plain"), "job", "K", "Path type \"job\" is not \"connection\"."},
      {"no id", Space("S"), "connection", "", "Connection ID must not be empty."},
      {"not found", Space("S"), "connection", "gone", "Invalid connection ID: \"gone\"."},
      {"no type name", Space("S"), "connection", "K",
       R"(Unable to read datasource type for connection "K" : {"entity":{},"metadata":{"asset_id":"dt-none"}})"},
      {"unsupported", Space("S"), "connection", "odd", "Unsupported connection datasource type: \"odd\""},
      {"volume without token", Space("S"), "connection", "vol-no-token",
       "Properties \"volume\" and \"access_token\" must be set in the connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrielPath path;
    // The path repeats the scope the client is narrowed to, with a space taking precedence. The
    // case without a scope falls to "projects" with an empty id, but is refused for the missing
    // scope first.
    path.Scope.Type = c.scope.SpaceID.empty() ? "projects" : "spaces";
    path.Scope.ID = c.scope.SpaceID.empty() ? c.scope.ProjectID : c.scope.SpaceID;
    path.Query.AssetType = c.asset_type;
    path.Resource.ID = c.id;
    auto files = facade->WithScope(c.scope)->ConnectionFilesClient(Bg(), path);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message(), c.error);
  }
  auto reads = Under("/v2/connections/");
  ASSERT_FALSE(reads.empty());
  // The project-scoped case comes earlier in the table, so a first read that carries space S also
  // shows that the wrong asset type was refused before any connection was fetched.
  EXPECT_EQ(reads[0].QueryParam("space_id"), std::optional<std::string>("S"));
}

}  // namespace
}  // namespace tessel::sdk::client
