// Drift-archive transfers through the model-monitoring client, for bench/sdk/drift_run.sh.
//   drift_bench serve --port-file FILE --size-mib N   the local platform with an N MiB archive
//                                                     to download and a sink for uploads
//   drift_bench download URL FILE                     DriftArchiveGet, the stream copied to FILE
//   drift_bench upload URL FILE                       DriftArchivePost of FILE as a stream of
//                                                     unknown length (sent chunked)
// The client runs in a process of its own, so that its peak memory is its own.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "core/authenticators.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "sdk/haldengaugewellv2/haldengaugewellv2.h"

namespace {

using tessel::fake::Answer;
using namespace tessel::sdk::haldengaugewellv2;

// The path ends in the instance "mi" that Download asks for, and starts with the prefix that
// Client adds to the URL. All three must agree for the download to be answered.
constexpr const char* kArchives = "/gaugewell/i/v2/monitoring_services/drift/monitor_instances/mi/archives";

int Serve(const std::string& port_file, size_t size_mib) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // The mask is set before the platform starts because new threads inherit it. Without it a signal
  // could end the process by its default action instead of waiting for sigwait.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::string body(size_mib << 20, '\0');
  // The fixed seed gives the same archive on each run.
  std::mt19937_64 gen(1);
  // A whole number of MiB divides by 8, so no tail is left unfilled.
  for (size_t i = 0; i + 8 <= body.size(); i += 8) {
    const uint64_t v = gen();
    std::memcpy(body.data() + i, &v, 8);
  }
  tessel::fake::Platform platform;
  if (auto st = platform.Start(); !st) {
    std::fprintf(stderr, "serve: %s\n", st.error().message().c_str());
    return 1;
  }
  // The handler refers to body, which outlives the platform, and copies it into each answer. A
  // download therefore costs this process another size_mib of memory, which is why the client is
  // measured elsewhere.
  platform.AddHandler("GET", kArchives, [&body](const tessel::fake::RecordedRequest&) {
    return Answer{.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = body};
  });
  // The segments in braces stand where Upload sends "dm" and "s".
  platform.AddSinkHandler("POST", "/gaugewell/i/v2/monitoring_services/drift/data_marts/{dm}/subscriptions/{s}/archives",
                          [](const tessel::fake::RecordedRequest& r) {
                            // The line shows whether the upload really went chunked: it prints the
                            // Transfer-Encoding header, or "no" when there was none.
                            std::fprintf(stderr, "serve: upload of %llu bytes (chunked: %s)\n",
                                         static_cast<unsigned long long>(r.sunk_bytes.value_or(0)),
                                         r.header("Transfer-Encoding").value_or("no").c_str());
                            return Answer::Json(200, "{}");
                          });
  // Written only once both handlers are in place, so a script that waits for the port finds a
  // server ready to answer. The temporary stream is flushed and closed at the end of this
  // statement.
  std::ofstream(port_file) << platform.http_port() << "\n";
  int sig = 0;
  // Holds the function, and with it the platform and the body, until SIGINT or SIGTERM arrives.
  sigwait(&stop, &sig);
  return 0;
}

// Returns null after printing the reason, so callers only have to return 1.
std::shared_ptr<HaldenGaugewellV2> Client(const std::string& url) {
  HaldenGaugewellV2Options o;
  o.URL = url + "/gaugewell/i";
  o.Authenticator = tessel::core::NewNoAuthAuthenticator();
  auto c = NewHaldenGaugewellV2(o);
  if (!c) std::fprintf(stderr, "%s\n", c.error().message().c_str());
  return c ? *c : nullptr;
}

int Download(const std::string& url, const std::string& file) {
  auto client = Client(url);
  if (!client) return 1;
  // The options are a temporary that lives until the end of this full expression, long enough for
  // the call that takes the bare pointer.
  auto r = client->DriftArchiveGet(client->NewDriftArchiveGetOptions("mi").get());
  if (r.error) {
    std::fprintf(stderr, "download: %s\n", r.error->message().c_str());
    return 1;
  }
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return 1;
  // One fixed 1 MiB buffer is reused, so this copy loop needs no more memory for a larger archive.
  std::string buf(1 << 20, '\0');
  int rc = 0;
  // Read has three outcomes: an error, 0 at the end of the stream, or the count of bytes now in
  // buf. Only that count is written, as a read may fill less than the buffer. Each way out is a
  // break, so the stream and the file below are closed on failure too.
  for (;;) {
    auto n = r.result->Read(buf.data(), buf.size());
    if (!n) {
      std::fprintf(stderr, "download: %s\n", n.error().message().c_str());
      rc = 1;
      break;
    }
    if (*n == 0) break;
    // A short write, as on a full disk, fails the download.
    if (std::fwrite(buf.data(), 1, *n, out) != *n) {
      rc = 1;
      break;
    }
  }
  r.result->Close();
  std::fclose(out);
  return rc;
}

// The file as a stream that does not tell its length, as a pipe would.
class Unsized : public tessel::core::Reader {
 public:
  // Shares ownership of the inner reader, so the file stays open for as long as the request holds
  // this wrapper.
  explicit Unsized(std::shared_ptr<tessel::core::Reader> in) : in_(std::move(in)) {}
  tessel::Result<size_t> Read(char* buf, size_t n) override { return in_->Read(buf, n); }
  void Close() override { in_->Close(); }

 private:
  std::shared_ptr<tessel::core::Reader> in_;
};

int Upload(const std::string& url, const std::string& file) {
  auto client = Client(url);
  if (!client) return 1;
  auto in = tessel::core::FileReader::Open(file);
  if (!in) {
    std::fprintf(stderr, "upload: %s\n", in.error().message().c_str());
    return 1;
  }
  // Passing the FileReader itself would show the client a type whose length can be learned; the
  // wrapper offers just Read and Close.
  auto o = client->NewDriftArchivePostOptions("dm", "s", std::make_shared<Unsized>(*in));
  auto r = client->DriftArchivePost(o.get());
  if (r.error) {
    std::fprintf(stderr, "upload: %s\n", r.error->message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // The flags are matched by position, so --port-file must come before --size-mib. Any other shape
  // falls through to the usage text and exit code 2.
  if (mode == "serve" && argc == 6 && std::string(argv[2]) == "--port-file" && std::string(argv[4]) == "--size-mib")
    return Serve(argv[3], std::stoul(argv[5]));
  if (mode == "download" && argc == 4) return Download(argv[2], argv[3]);
  if (mode == "upload" && argc == 4) return Upload(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: drift_bench serve --port-file FILE --size-mib N | download URL FILE | upload URL FILE\n");
  return 2;
}
