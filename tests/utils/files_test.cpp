// The file back-ends of the client facade: what a scope and a path must hold before one is
// made, and the back-ends this build leaves out, each refused with its reason.
#include <gtest/gtest.h>

#include "core/authenticators.h"
#include "fakeplatform/test_env.h"
#include "utils/client_factory.h"

namespace tessel::utils {
namespace {

using sdk::common::orielpath::OrielPath;
using sdk::common::orielpath::OrielScope;

// Both clients of these tests are built alike, without authentication, and differ in URL and
// version alone. The caller owns the returned client and keeps it for as long as scoped clients
// are made from it.
std::unique_ptr<PlatformClient> Facade(std::string url, std::string version) {
  auto config = NewConfigWithLimits(std::move(url), std::move(version), "", false, 2, 1, std::chrono::seconds(5));
  EXPECT_TRUE(config);
  auto client = NewClient(core::NewNoAuthAuthenticator(), std::move(*config));
  EXPECT_TRUE(client);
  return std::move(*client);
}

OrielScope Scope(std::string project, std::string space, std::string catalog) {
  OrielScope s;
  s.ProjectID = std::move(project);
  s.SpaceID = std::move(space);
  s.CatalogID = std::move(catalog);
  return s;
}

TEST(FilesBackends, RefusedWithTheirReason) {
  fake::TempHome home;
  auto cloud = Facade("https://api.dataplatform.oriel.cindral.cloud", "");
  auto private_install = Facade("http://127.0.0.1:9", "4.6.1");
  // The client pointer is borrowed: cloud and private_install own the clients and stay alive until
  // the test ends.
  struct Case {
    const char* name;
    PlatformClient* client;
    OrielScope scope;
    std::string error;
  } cases[] = {
      {"no scope", private_install.get(), Scope("", "", ""), "Oriel scope not set in the client configuration"},
      {"a catalog on the public cloud", cloud.get(), Scope("", "", "C"), "only projects and spaces acts as a file storage"},
      {"a space on the public cloud", cloud.get(), Scope("", "S", ""),
       "the object-storage file back-end of the public cloud is not available in this build"},
  };
  for (const auto& c : cases) {
    auto files = c.client->WithScope(c.scope)->FilesClient(core::Context::Background());
    // An error can be read from a failed result only, so an unexpected success ends the test here,
    // before the next line asks for the message.
    ASSERT_FALSE(files) << c.name;
    EXPECT_EQ(files.error().message(), c.error) << c.name;
  }
  // A space off the public cloud needs no project read: the back-end is made, once.
  auto scoped = private_install->WithScope(Scope("", "S", ""));
  // The scoped client stays in a variable because the comparison below needs both calls to reach
  // the same one. Equal pointers show that the second call returned the back-end made by the
  // first.
  auto files = scoped->FilesClient(core::Context::Background());
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(files->get(), scoped->FilesClient(core::Context::Background())->get());
}

// Each refused case breaks one condition and keeps the others valid, so its message shows which
// check answered. "no id", for example, has project P and type "connection" but an empty ID. The
// last case meets the three conditions and still ends in a refusal, that of the back-end itself.
TEST(FilesBackends, ConnectionPaths) {
  fake::TempHome home;
  auto facade = Facade("http://127.0.0.1:9", "4.6.1");
  struct Case {
    const char* name;
    OrielScope scope;
    std::string asset_type, id;
    std::string error;
  } cases[] = {
      {"not a connection", Scope("P", "", ""), "job", "K", "Path type \"job\" is not \"connection\"."},
      {"no scope", Scope("", "", ""), "connection", "K", "Oriel scope not set in the client configuration"},
      {"no id", Scope("P", "", ""), "connection", "", "Connection ID must not be empty."},
      {"left out", Scope("P", "", ""), "connection", "K",
       "the file back-ends of connections (object storage, storage volumes) are not available in this build"},
  };
  for (const auto& c : cases) {
    // A new path for each case keeps the type and ID of the case before out of it.
    OrielPath path;
    path.Query.AssetType = c.asset_type;
    path.Resource.ID = c.id;
    auto files = facade->WithScope(c.scope)->ConnectionFilesClient(core::Context::Background(), path);
    ASSERT_FALSE(files) << c.name;
    EXPECT_EQ(files.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace tessel::utils
