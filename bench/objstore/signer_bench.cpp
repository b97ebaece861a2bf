// Signing figures: header-form signatures per second (GET, no body), the body digest of a 64 MiB
// upload next to `openssl dgst -sha256` on the same bytes, and one endpoint resolution.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "objstore/sorvane/body.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/endpoints/endpoints.h"
#include "objstore/sorvane/endpoints/settings.h"
#include "objstore/sorvane/request/request.h"
#include "objstore/sorvane/signer/v4/v4.h"

using namespace tessel::objstore;
using Steady = std::chrono::steady_clock;

namespace {

// Builds a request that is never sent: the callers pass it straight to the signer, so the endpoint
// only supplies the URL. The credentials are fixed values, which leaves no lookup of outside
// sources in the figures.
std::unique_ptr<request::Request> NewRequest(const std::string& method, const std::string& path) {
  sorvane::Config cfg;
  cfg.WithCredentials(credentials::NewStaticCredentials("BENCHKEYID0000000001", "bench/secret/0123456789", ""))
      .WithRegion("us-east-1");
  client::ClientInfo info;
  info.ServiceName = "s3";
  info.Endpoint = "https://objstore.bench:8443";
  auto op = std::make_shared<request::Operation>();
  op->HTTPMethod = method;
  op->HTTPPath = path;
  return request::New(cfg, info, {}, nullptr, op, {}, {});
}

// Returns the fastest round, since other load on the machine can only add time. f runs once per
// round, so it must leave its data fit for another run.
template <class F>
double BestSeconds(int rounds, F&& f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Steady::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Steady::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The first plain argument replaces the number of signatures per round.
  int sigs = argc > 1 ? std::atoi(argv[1]) : 20000;

  // Header-form signatures of a GET without body; every signing re-derives everything.
  auto r = NewRequest("GET", "/bucket/some/object.txt");
  r->HTTPRequest.header.Set("Range", "bytes=0-1023");
  double get_s = BestSeconds(5, [&] {
    for (int i = 0; i < sigs; ++i) signer::v4::SignSDKRequest(*r);
  });
  fmt::print("sign GET, header form: {:.2f} us/signature, {:.0f} signatures/s (best of 5 x {})\n",
             get_s / sigs * 1e6, sigs / get_s, sigs);

  // The body digest of a 64 MiB upload.
  const size_t size = 64u << 20;
  std::string data(size, '\0');
  // Fills the buffer with a fixed, varying pattern, the same in each run: index 0 gives 0x00 and
  // index 1 gives 0xBB, the low byte of 2654435761 >> 13.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto body = std::make_shared<sorvane::BytesReader>(data);
  double put_s = BestSeconds(5, [&] {
    // Each round signs a new request, so no digest kept in an earlier one can be used again. The
    // reader is shared, and making it is not timed.
    auto put = NewRequest("PUT", "/bucket/big.bin");
    put->SetReaderBody(body);
    signer::v4::SignSDKRequest(*put);
    // The signer leaves its failure in the request, so it is looked up here.
    if (put->Error) std::abort();
  });
  // mkstemp writes the final name over the X characters, so this must be a writable array, and the
  // command can be built only afterwards.
  char path[] = "/tmp/tessel-sign-bench-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd >= 0) {
    ::close(fd);
    // The temporary stream closes at the end of this statement, so the data is written out before
    // openssl opens the file.
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  std::string cmd = fmt::format("openssl dgst -sha256 {} >/dev/null", path);
  double openssl_s = BestSeconds(5, [&] {
    if (std::system(cmd.c_str()) != 0) std::abort();
  });
  ::unlink(path);
  fmt::print("sign PUT of 64 MiB (digest included): {:.1f} ms, {:.0f} MiB/s; openssl dgst -sha256 of the file: {:.1f} ms, "
             "{:.0f} MiB/s (process included); ratio {:.2f}\n",
             put_s * 1e3, 64 / put_s, openssl_s * 1e3, 64 / openssl_s, put_s / openssl_s);

  // One endpoint resolution from the built-in table.
  endpoints::SetSettings({{{"sorvane", "bench.example"}}});
  auto t0 = Steady::now();
  // Timed alone, because this first call also pays for reading the table and would distort the
  // mean of the loop below.
  auto first = endpoints::DefaultResolver()->EndpointFor("s3", "us-west-2");
  double first_us = std::chrono::duration<double, std::micro>(Steady::now() - t0).count();
  if (first.error) std::abort();
  const int n = 100000;
  double res_s = BestSeconds(5, [&] {
    // Alternates between two regions, so consecutive calls never ask for the same one.
    for (int i = 0; i < n; ++i)
      if (endpoints::DefaultResolver()->EndpointFor("s3", i % 2 ? "us-west-2" : "eu-west-3").error) std::abort();
  });
  fmt::print("endpoint resolution: {:.2f} us each (best of 5 x {}); first one with the table read: {:.0f} us\n",
             res_s / n * 1e6, n, first_us);
  return 0;
}
