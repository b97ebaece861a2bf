// Archive transfers through the real command path, for bench/transfer/run.sh.
//   transfer_bench serve --port-file FILE --size-mib N   the local platform with an N MiB export
//   transfer_bench download URL FILE|--dir DIR            export download to a file or a folder
//   transfer_bench import URL DIR                          import start from a folder (zipped on the fly)
//   transfer_bench import URL --file FILE                  import start from an archive file
//   transfer_bench archive DIR FILE                        only the folder's archive, written to a file
//   transfer_bench upload URL FILE                         FILE PUT to URL through the HTTP core, timed
//                                                          inside the process (wall, CPU, peak memory)
//   transfer_bench migrate URL FILE [--trace]              FILE as a legacy migration archive through the
//                                                          data-integration client, timed the same way;
//                                                          --trace: with the debug trace on
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/logger.h"
#include "core/request_builder.h"
#include "fakeplatform/fake_platform.h"
#include "lib/props/props.h"
#include "plugin/commands/spacev2/exports.h"
#include "plugin/commands/spacev2/transfer.h"
#include "sdk/velderv3/velderv3.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace {

using tessel::fake::Answer;
namespace spacev2 = tessel::plugin::commands::spacev2;

constexpr const char* kImportRecord =
    R"({"metadata":{"id":"i1","space_id":"s1"},"entity":{"status":{"state":"completed"}}})";

void Received(const char* what, const tessel::fake::RecordedRequest& r) {
  std::fprintf(stderr, "serve: %s of %llu bytes (chunked: %s, sha256 %s)\n", what,
               static_cast<unsigned long long>(r.sunk_bytes.value_or(0)),
               r.header("Transfer-Encoding").value_or("no").c_str(), r.sunk_sha256.c_str());
}

int Serve(const std::string& port_file, size_t size_mib) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string body(size_mib << 20, '\0');
  std::mt19937_64 gen(1);
  for (size_t i = 0; i + 8 <= body.size(); i += 8) {
    const uint64_t v = gen();
    std::memcpy(body.data() + i, &v, 8);
  }
  tessel::fake::Platform platform;
  if (auto st = platform.Start(); !st) {
    std::fprintf(stderr, "serve: %s\n", st.error().message().c_str());
    return 1;
  }
  platform.AddHandler("GET", "/v2/asset_exports/e1/content", [&body](const tessel::fake::RecordedRequest&) {
    return Answer{.status = 200, .headers = {{"Content-Type", "application/zip"}}, .body = body};
  });
  // Upload bodies go to sinks (counted and hashed at socket speed, never held), so the platform
  // is not what the upload rows measure.
  platform.AddSinkHandler("POST", "/v2/asset_imports", [](const tessel::fake::RecordedRequest& r) {
    Received("upload", r);
    return Answer::Json(202, kImportRecord);
  });
  platform.AddHandler("GET", "/v2/asset_imports/i1", [&platform](const tessel::fake::RecordedRequest&) {
    platform.Clear();
    return Answer::Json(200, kImportRecord);
  });
  // The asset-files service for `tessel asset file`: the login of a profile, the flat listing
  // that gives the size, the file, and uploads answered and forgotten.
  const std::string token = tessel::fake::MintJwt(
      tessel::fake::JwtClaims{{"uid", std::string("1000331001")}, {"exp", int64_t{4102444800}}});
  platform.AddRoute("GET", "/diag", {Answer::Text(200, "4.6.1.0 local")});
  platform.AddRoute("GET", "/v2/spaces/heartbeat", {Answer::Json(200, R"({"version":"2.0"})")});
  platform.AddRoute("POST", "/oriel-api/v1/authorize", {Answer::Json(200, R"({"token":")" + token + "\"}")});
  platform.AddHandler("GET", "/v2/asset_files/{path}", [&body](const tessel::fake::RecordedRequest& r) {
    if (r.QueryParam("flat") == std::optional<std::string>("true"))
      return Answer::Json(200, R"({"resources":[{"path":"big.bin","type":"file","size":)" + std::to_string(body.size()) + "}]}");
    return Answer{.status = 200,
                  .headers = {{"Content-Type", "application/octet-stream"}, {"X-Asset-Files-Size", std::to_string(body.size())}},
                  .body = body};
  });
  platform.AddSinkHandler("PUT", "/v2/asset_files/{path}", [&platform](const tessel::fake::RecordedRequest& r) {
    Received("asset file upload", r);
    platform.Clear();
    return Answer::Json(201, "{}");
  });
  // Attachments for `tessel asset attachment download` on both roads and `data-asset upload` by
  // multipart (a-mp) and by plain PUT (a-plain); uploads are answered and forgotten.
  const std::string asset = R"({"metadata":{"asset_id":"a1","name":"big.bin","asset_type":"data_asset",)"
                            R"("asset_category":"USER","origin_country":"us"},"entity":{}})";
  platform.AddRoute("GET", "/v2/assets/a1/attachments/att-af",
                    {Answer::Json(200, R"({"attachment_id":"att-af","asset_type":"data_asset","url":"/v2/asset_files/big.bin?signature=s"})")});
  platform.AddRoute("GET", "/v2/assets/a1/attachments/att-signed",
                    {Answer::Json(200, R"({"attachment_id":"att-signed","asset_type":"data_asset","url":"${http_url}/store/big.bin"})")});
  platform.AddHandler("GET", "/store/big.bin", [&body](const tessel::fake::RecordedRequest&) {
    return Answer{.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = body};
  });
  platform.AddRoute("POST", "/v2/assets/a-mp/attachments",
                    {Answer::Json(201, R"({"attachment_id":"att-1","asset_type":"data_asset","url1":"/v2/asset_files/up.bin"})")});
  platform.AddRoute("POST", "/v2/assets/a-plain/attachments",
                    {Answer::Json(201, R"({"attachment_id":"att-1","asset_type":"data_asset","url1":"${http_url}/store/up.bin"})")});
  platform.AddSinkHandler("PUT", "/store/up.bin", [&platform](const tessel::fake::RecordedRequest& r) {
    Received("signed URL upload", r);
    platform.Clear();
    return Answer::Text(200, "");
  });
  platform.AddRoute("POST", "/v2/assets/{id}/attachments/{att}/complete", {Answer::Text(200, "")});
  platform.AddRoute("GET", "/v2/assets/{id}", {Answer::Json(200, asset)});
  // Model content for `tessel ml model upload-content --body` and `download-content`.
  platform.AddSinkHandler("PUT", "/ml/v4/models/m-1/content", [&platform](const tessel::fake::RecordedRequest& r) {
    Received("model content upload", r);
    platform.Clear();
    return Answer::Json(201, R"({"attachment_id":"a-1","content_format":"native","persisted":true})");
  });
  platform.AddHandler("GET", "/ml/v4/models/m-1/content/a-1", [&body](const tessel::fake::RecordedRequest&) {
    return Answer{.status = 200, .headers = {{"Content-Type", "application/zip"}}, .body = body};
  });
  // Legacy migration archives for `migrate`, taken into a sink.
  platform.AddSinkHandler("POST", "/data_intg/v3/migration/ovb_imports", [&platform](const tessel::fake::RecordedRequest& r) {
    Received("migration upload", r);
    platform.Clear();
    return Answer::Json(200, R"({"metadata":{"id":"m1","url":"u"},"entity":{"status":"in_progress","import_data_flows":[]}})");
  });
  // `tessel backup create` of 20 projects, each exported as the same archive; no space.
  platform.AddHandler("GET", "/v2/projects", [](const tessel::fake::RecordedRequest& r) {
    std::string items;
    for (int i = 0; i < 20 && r.QueryParam("skip").value_or("0") == "0"; ++i) {
      items += (items.empty() ? "" : ",") + std::string(R"({"metadata":{"guid":"p)") + std::to_string(i) +
               R"("},"entity":{"name":"project )" + std::to_string(i) + R"("}})";
    }
    return Answer::Json(200, R"({"total_results":20,"resources":[)" + items + "]}");
  });
  platform.AddRoute("GET", "/v2/projects/{id}/members", {Answer::Json(200, R"({"members":[]})")});
  platform.AddRoute("POST", "/v2/asset_types/asset/search", {Answer::Json(200, R"({"results":[],"total_rows":1})")});
  platform.AddRoute("POST", "/v2/asset_exports",
                    {Answer::Json(202, R"({"metadata":{"id":"e1"},"entity":{"status":{"state":"running"}}})")});
  platform.AddRoute("GET", "/v2/asset_exports/e1",
                    {Answer::Json(200, R"({"metadata":{"id":"e1"},"entity":{"status":{"state":"completed"}}})")});
  platform.AddRoute("GET", "/v2/spaces", {Answer::Json(200, R"({"resources":[]})")});
  {
    std::ofstream out(port_file + ".tmp");
    out << platform.http_url() << "\n";
  }
  std::rename((port_file + ".tmp").c_str(), port_file.c_str());
  int sig = 0;
  sigwait(&stop, &sig);
  platform.Stop();
  return 0;
}

int RunCommand(const std::string& url, bool import, std::vector<std::string> args) {
  tessel::lib::props::Set("SPACE_URL", url);
  tessel::lib::props::Set("SPACE_AUTH_TYPE", "noauth");
  tessel::utils::GetWaitSettings().interval = std::chrono::milliseconds(10);
  auto u = std::make_unique<tessel::utils::ExtendedUtils>(tessel::clisdk::terminal::NewUI(std::cin, std::cout, std::cerr));
  auto root = import ? spacev2::GetImportGroup(*u) : spacev2::GetExportGroup(*u);
  try {
    auto result = root->Execute(args);
    if (!result.status) {
      std::fprintf(stderr, "%s\n", result.status.error().message().c_str());
      return 1;
    }
  } catch (const tessel::utils::ProcessExit& e) {
    return e.code;
  }
  return 0;
}

int WriteArchive(const std::string& dir, const std::string& file) {
  auto u = std::make_unique<tessel::utils::ExtendedUtils>(tessel::clisdk::terminal::NewUI(std::cin, std::cout, std::cerr));
  try {
    auto reader = spacev2::CreateZipFromDir(*u, dir);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<char> buf(1 << 20);
    for (;;) {
      auto n = reader->Read(buf.data(), buf.size());
      if (!n) {
        std::fprintf(stderr, "archive: %s\n", n.error().message().c_str());
        return 1;
      }
      if (*n == 0) break;
      out.write(buf.data(), static_cast<std::streamsize>(*n));
    }
    return out ? 0 : 1;
  } catch (const tessel::utils::ProcessExit& e) {
    return e.code;
  }
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The upload as the commands make it: a file stream through a service's request path.
int Upload(const std::string& url, const std::string& file) {
  namespace core = tessel::core;
  auto o = std::make_shared<core::ServiceOptions>();
  o->URL = url;
  o->Authenticator = core::NewNoAuthAuthenticator();
  auto svc = core::NewBaseService(o);
  if (!svc) return 1;
  auto reader = core::FileReader::Open(file);
  if (!reader) {
    std::fprintf(stderr, "upload: %s\n", reader.error().message().c_str());
    return 1;
  }
  const int64_t size = (*reader)->Size().value_or(0);
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  core::RequestBuilder b("PUT");
  (void)b.ResolveRequestURL(url, "/store/up.bin");
  b.AddHeader("Content-Type", "application/octet-stream");
  b.SetBodyContentStream(*reader);
  auto req = b.Build();
  if (!req) return 1;
  auto sent = (*svc)->Request(*req, core::ResultTarget::None());
  if (!sent.ok()) {
    std::fprintf(stderr, "upload: %s\n", sent.error->message().c_str());
    return 1;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  std::printf("in-process upload of %.0f MiB: %.3f s wall (%.0f MiB/s), %.3f s CPU, peak RSS %.1f MiB\n",
              static_cast<double>(size) / (1 << 20), wall, static_cast<double>(size) / (1 << 20) / wall, cpu,
              static_cast<double>(u.ru_maxrss) / 1024);
  return 0;
}

// CreateMigrationWithContext of a file, as the migration command sends it.
int Migrate(const std::string& url, const std::string& file, bool trace) {
  namespace core = tessel::core;
  namespace velder = tessel::sdk::velderv3;
  size_t logged = 0;
  std::string note;
  if (trace)
    core::SetLogger(core::NewLogger(core::LevelDebug, std::make_shared<core::LineWriter>(
                                                          [&](std::string_view l) {
                                                            logged += l.size();
                                                            if (auto at = l.find("bytes of "); at != l.npos && note.empty())
                                                              note = std::string(l.substr(l.rfind('[', at), l.find(']', at) + 1 - l.rfind('[', at)));
                                                          },
                                                          "", 0)));
  auto client = velder::NewVelderV3({.URL = url + "/data_intg", .Authenticator = core::NewNoAuthAuthenticator()});
  if (!client) return 1;
  auto reader = core::FileReader::Open(file);
  if (!reader) {
    std::fprintf(stderr, "migrate: %s\n", reader.error().message().c_str());
    return 1;
  }
  const int64_t size = (*reader)->Size().value_or(0);
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  auto o = (*client)->NewCreateMigrationOptions(*reader);
  o->SetProjectID("p")->SetConflictResolution("rename");
  auto [status, resp, err] = (*client)->CreateMigrationWithContext(core::Context::Background(), o.get());
  if (err || !status || !status->Metadata) {
    std::fprintf(stderr, "migrate: %s\n", err ? err->message().c_str() : "no import status");
    return 1;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  std::printf("in-process migration upload of %.0f MiB%s: %.3f s wall (%.0f MiB/s), %.3f s CPU, peak RSS %.1f MiB\n",
              static_cast<double>(size) / (1 << 20), trace ? " (trace on)" : "", wall,
              static_cast<double>(size) / (1 << 20) / wall, cpu, static_cast<double>(u.ru_maxrss) / 1024);
  if (trace) std::printf("trace: %zu bytes logged, the body as %s\n", logged, note.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 5 && a[0] == "serve" && a[1] == "--port-file" && a[3] == "--size-mib") {
    return Serve(a[2], std::stoul(a[4]));
  }
  if (a.size() == 3 && a[0] == "download") {
    return RunCommand(a[1], false, {"download", "--export-id", "e1", "--space-id", "s1", "--output-file", a[2]});
  }
  if (a.size() == 4 && a[0] == "download" && a[2] == "--dir") {
    return RunCommand(a[1], false, {"download", "--export-id", "e1", "--space-id", "s1", "--output-dir", a[3]});
  }
  if (a.size() == 4 && a[0] == "import" && a[2] == "--file") {
    return RunCommand(a[1], true, {"start", "--import-file", a[3], "--space-id", "s1"});
  }
  if (a.size() == 3 && a[0] == "import") {
    return RunCommand(a[1], true, {"start", "--import-dir", a[2], "--space-id", "s1"});
  }
  if (a.size() == 3 && a[0] == "archive") return WriteArchive(a[1], a[2]);
  if (a.size() == 3 && a[0] == "upload") return Upload(a[1], a[2]);
  if ((a.size() == 3 || (a.size() == 4 && a[3] == "--trace")) && a[0] == "migrate") return Migrate(a[1], a[2], a.size() == 4);
  std::fprintf(stderr,
               "usage: transfer_bench serve --port-file FILE --size-mib N\n"
               "       transfer_bench download URL FILE | download URL --dir DIR\n"
               "       transfer_bench import URL DIR | import URL --file FILE\n"
               "       transfer_bench archive DIR FILE\n"
               "       transfer_bench upload URL FILE\n"
               "       transfer_bench migrate URL FILE [--trace]\n");
  return 2;
}
