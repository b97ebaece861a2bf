// Figures of the object-storage session: one NewSession (environment, shared files, credential
// resolution) followed by one ClientConfig for "s3", the road every client creation takes; with
// an explicit endpoint and caller credentials (the files back-end), and with the endpoint
// resolved from the built-in table. Runs in a temporary HOME with a small credentials file.
// Usage: session_bench [--runs=N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "objstore/sorvane/endpoints/settings.h"
#include "objstore/sorvane/session/session.h"

using namespace tessel::objstore;
using Clock = std::chrono::steady_clock;

namespace {

int Arg(int argc, char** argv, const char* name, int def) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::atoi(argv[i] + prefix.size());
  return def;
}

// Median microseconds of one session and one client configuration.
double Run(int runs, const sorvane::Config& cfg) {
  std::vector<double> us;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto [s, err] = session::NewSession({&cfg});
    if (err) {
      fmt::print(stderr, "{}\n", err->ErrorText());
      std::exit(1);
    }
    auto cc = s->ClientConfig("s3");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (cc.Endpoint.empty()) std::exit(1);
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = Arg(argc, argv, "runs", 2000);
  std::string home = (std::filesystem::temp_directory_path() / "tessel-session-bench-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;
  ::setenv("HOME", home.c_str(), 1);
  std::filesystem::create_directories(home + "/.sorvane");
  std::ofstream(home + "/.sorvane/credentials")
      << "[default]\nsorvane_access_key_id = A\nsorvane_secret_access_key = S\n[other]\nregion = r\n";

  sorvane::Config explicit_endpoint;
  explicit_endpoint.WithEndpoint("127.0.0.1:9000")
      .WithRegion("us-south")
      .WithS3ForcePathStyle(true)
      .WithCredentials(credentials::NewStaticCredentials("A", "S", ""));
  endpoints::Settings suffixes;
  suffixes.dns_suffixes["sorvane"] = "objstore.test";
  endpoints::SetSettings(suffixes);
  sorvane::Config resolved;
  resolved.WithRegion("us-east-1");
  Run(50, explicit_endpoint);  // warm the table and the allocator
  fmt::print("NewSession + ClientConfig(\"s3\"), median of {} runs\n", runs);
  fmt::print("  explicit endpoint, caller credentials: {:.1f} us\n", Run(runs, explicit_endpoint));
  fmt::print("  resolved endpoint, profile credentials: {:.1f} us\n", Run(runs, resolved));
  std::filesystem::remove_all(home);
  return 0;
}
