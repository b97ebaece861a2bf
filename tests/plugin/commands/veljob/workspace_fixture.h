#pragma once
// The job tool's workspace commands on the real program: the suite's platform with its projects
// (the listing the lookup store's) and spaces kept in memory, emptied and their routes installed
// again before each case.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "fakeplatform/flows.h"
#include "fakeplatform/generic_assets.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "fakeplatform/spaces.h"

namespace tessel::e2e {

// Where the fake platform serves the job tool's assets.
inline constexpr const char* kAssetsPath = "/data_intg/v3/assets";

class VelJobWorkspace : public Cli {
 public:
  static void SetUpTestSuite() {
    Cli::SetUpTestSuite();
    projects_ = new fake::ProjectsStore();
    listing_ = new fake::LookupStore();
    spaces_ = new fake::SpacesStore();
  }
  static void TearDownTestSuite() {
    Cli::TearDownTestSuite();
    delete projects_;
    delete listing_;
    delete spaces_;
    projects_ = nullptr;
    listing_ = nullptr;
    spaces_ = nullptr;
  }

 protected:
  // A case may script a route of a store's; each starts with the stores' routes again.
  void SetUp() override {
    projects_->Clear();
    listing_->Clear();
    spaces_->Clear();
    listing_->Install(Platform());
    projects_->Install(Platform());
    spaces_->Install(Platform());
  }
  // A project both listed and read by id.
  static void AddProject(const std::string& guid, const std::string& name) {
    projects_->Add(guid, name);
    listing_->AddProject(guid, name);
  }
  static Outcome VelJob(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin(), "veljob");
    env["TESSEL_ENABLE_VELJOB"] = "1";
    return Run(args, env);
  }
  // The request as sent, with the token of the suite's login.
  static void ExpectRequest(const fake::RecordedRequest& r, const std::string& method, const std::string& target,
                            const std::string& body = "") {
    EXPECT_EQ(r.method, method);
    EXPECT_EQ(r.target, target);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("Authorization"), std::optional<std::string>("Bearer " + token_));
    EXPECT_EQ(r.header("Accept"), std::optional<std::string>("application/json"));
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Method and target of each request.
  static std::vector<std::string> Targets(const Outcome& o) {
    std::vector<std::string> t;
    for (const auto& r : o.api) t.push_back(r.method + " " + r.target);
    return t;
  }
  inline static fake::ProjectsStore* projects_ = nullptr;
  inline static fake::LookupStore* listing_ = nullptr;
  inline static fake::SpacesStore* spaces_ = nullptr;
};

// A workspace whose platform serves the flows store too, with the project p-1 the cases read.
class VelJobFlowWorkspace : public VelJobWorkspace {
 public:
  static void SetUpTestSuite() {
    VelJobWorkspace::SetUpTestSuite();
    flows_ = new fake::FlowsStore();
  }
  static void TearDownTestSuite() {
    VelJobWorkspace::TearDownTestSuite();
    delete flows_;
    flows_ = nullptr;
  }

 protected:
  void SetUp() override {
    VelJobWorkspace::SetUp();
    flows_->Clear();
    flows_->Install(Platform());
    AddProject("p-1", "Churn");
  }
  inline static fake::FlowsStore* flows_ = nullptr;
};

// The workspace with the data-integration asset store served, and the project "p-1" ("Churn").
class VelJobAssetWorkspace : public VelJobWorkspace {
 public:
  static void SetUpTestSuite() {
    VelJobWorkspace::SetUpTestSuite();
    store_ = new fake::GenericAssetsStore();
  }
  static void TearDownTestSuite() {
    VelJobWorkspace::TearDownTestSuite();
    delete store_;
    store_ = nullptr;
  }

 protected:
  void SetUp() override {
    VelJobWorkspace::SetUp();
    store_->Clear();
    store_->Install(Platform());
    AddProject("p-1", "Churn");
  }
  // An asset both served by the data-integration service and known to the catalog.
  static void Add(fake::GenericAssetsStore::Item item) {
    listing_->AddAsset({.scope = item.scope, .id = item.id, .name = item.name, .type = item.type});
    store_->Add(std::move(item));
  }
  inline static fake::GenericAssetsStore* store_ = nullptr;
};

}  // namespace tessel::e2e
