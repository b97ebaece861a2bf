// Every generated command's help example, run as printed up to the wire: its flags through the
// parser, the required-flag check, the flag visit and the client's checks of the options. The
// client's transport is a stand-in that answers at once, so nothing leaves the process.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/colors.h"
#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/http.h"
#include "core/io.h"
#include "fakeplatform/test_env.h"
#include "lib/datetime/datetime.h"
#include "plugin/commands/example_args.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/pattern/pattern.h"
#include "plugin/commands/runtime.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands {
namespace {

// Answers every request with an empty 204 and counts them; no connection is made.
class CountingTransport : public core::Transport {
 public:
  Result<core::HttpResponse> RoundTrip(core::HttpRequest&) override {
    ++requests;
    core::HttpResponse r;
    r.status = 204;
    r.body = core::MakeStringReader("");
    return r;
  }
  std::atomic<int> requests{0};
};

class GeneratedExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    // Relative sample paths (files to read) are made in a folder of the test's own.
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(home_.path());
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    u_->InstallDefaultPrinters();
  }
  void TearDown() override { std::filesystem::current_path(saved_cwd_); }

  // A client of the service over the counting transport, as the package's ServiceInstance.
  std::string UseCountingClient(const pattern::ServiceDecl& decl) {
    auto auth = core::NewNoAuthAuthenticator();
    const std::string url = "http://127.0.0.1:9";
    Result<std::shared_ptr<core::BaseService>> base = std::unexpected(Error("no client maker"));
    if (!decl.version_flag_id.empty() && decl.client.create_dated_instance != nullptr) {
      auto date = lib::datetime::ParseDate(decl.api_date);
      base = decl.client.create_dated_instance(url, auth, date ? std::optional(*date) : std::nullopt);
    } else {
      base = decl.client.create_instance(url, auth, std::nullopt);
    }
    if (!base) return base.error().message();
    (*base)->SetHTTPClient(std::make_shared<core::HttpClient>(transport_));
    return "";
  }

  // The checks of one command; empty when its example passes every one and reaches the wire.
  std::string Check(pattern::Runner& runner) {
    out_.str("");
    err_.str("");
    lib::cli::Command& cmd = *runner.command;
    const std::vector<std::string> args = ExampleArgs(runner.decl().example);
    // The file a file flag's sample names is made, empty, where it points.
    for (const pattern::FlagDecl& f : runner.decl().flags) {
      if (f.type != pattern::FlagType::kFile) continue;
      for (const std::string& a : args) {
        const std::string prefix = "--" + std::string(f.name) + "=";
        if (!a.starts_with(prefix)) continue;
        const std::filesystem::path p(a.substr(prefix.size()));
        if (p.is_absolute()) continue;
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        std::ofstream(p).put('\n');
      }
    }
    if (auto st = cmd.ParseFlags(args); !st) return "parser: " + st.error().message();
    const std::string service_name(runner.service().service_name);
    if (auto st = u_->ValidateRequiredFlags(std::span<const std::string>(runner.RequiredFlags), cmd, service_name); !st)
      return "required flags: " + st.error().message();
    const int before = transport_->requests;
    try {
      std::shared_ptr<void> options = runner.CollectOptions(cmd);
      if (!err_.str().empty()) return "flag visit: " + err_.str();
      pattern::SendOutcome sent = runner.sender(options.get());
      if (transport_->requests == before)
        return "client checks: " + (sent.error ? sent.error->message() : std::string("nothing sent"));
    } catch (const utils::ProcessExit&) {
      if (transport_->requests == before) return "flag visit: " + err_.str();
    }
    return "";
  }

  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<utils::ExtendedUtils> u_;
  fake::TempHome home_;
  std::filesystem::path saved_cwd_;
  std::shared_ptr<CountingTransport> transport_ = std::make_shared<CountingTransport>();
};

TEST_F(GeneratedExamples, RunAsPrintedPassEveryCheck) {
  // Trees other tests of the process built may be gone: only the runners built here are run.
  std::map<const pattern::ServiceRuntime*, size_t> older;
  for (const pattern::ServiceRuntime* runtime : pattern::BuiltRuntimes()) older[runtime] = runtime->runners.size();
  std::vector<std::unique_ptr<lib::cli::Command>> trees;
  for (const GroupSpec& spec : ServiceGroups()) {
    if (spec.kind == GroupKind::kService && spec.make != nullptr) trees.push_back(spec.make(spec, *u_));
  }
  size_t checked = 0;
  std::vector<std::string> failed;  // "<command id>: <what refused it>", for one readable list
  size_t groups = 0;
  for (pattern::ServiceRuntime* runtime : pattern::BuiltRuntimes()) {
    ASSERT_NE(runtime->decl, nullptr);
    const size_t first = older.contains(runtime) ? older[runtime] : 0;
    if (first == runtime->runners.size()) continue;
    ++groups;
    ASSERT_EQ(UseCountingClient(*runtime->decl), "") << runtime->decl->group;
    for (size_t i = first; i < runtime->runners.size(); ++i) {
      pattern::Runner* runner = runtime->runners[i].get();
      if (runner->command == nullptr || runner->decl().example.empty()) continue;
      if (std::string why = Check(*runner); !why.empty()) failed.push_back(std::string(runner->decl().id) + ": " + why);
      ++checked;
    }
  }
  EXPECT_EQ(failed, std::vector<std::string>{});
  // The walk reached the generated groups, not only a few (about 350 commands of 15 groups).
  EXPECT_GE(groups, 12u);
  EXPECT_GT(checked, 300u);
}

}  // namespace
}  // namespace tessel::plugin::commands
