// The job tool's raw REST layer over HTTPS loopback: 200 GETs in a row through
// pipelineGetRestAPI on the shared transport, the same 200 with a fresh transport per call (each
// call its own client and connection), one curl given all 200 URLs and curl once per URL: wall
// time, TCP connections and full TLS handshakes the local platform counted, and peak memory.
//   veljob_raw_bench [calls]
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/authenticators.h"
#include "core/http.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/service.h"

namespace veljob = tessel::plugin::commands::veljob;
using Clock = std::chrono::steady_clock;

namespace {

// The cost of one measured run; both counts are differences over that run, not totals of the
// platform.
struct Figure {
  double ms = 0;
  size_t connections = 0, handshakes = 0;
};

// Reads the platform's counters before and after fn and keeps the difference, so several runs can
// share one platform without counting each other's connections. The clock is read as soon as fn
// returns, before the counters are read again.
template <class Fn>
Figure Measure(tessel::fake::Platform& p, Fn&& fn) {
  const size_t c0 = p.AcceptedConnections(), h0 = p.FullTlsHandshakes();
  const auto t0 = Clock::now();
  fn();
  Figure f;
  f.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  f.connections = p.AcceptedConnections() - c0;
  f.handshakes = p.FullTlsHandshakes() - h0;
  return f;
}

void Row(const char* name, const Figure& f, int calls) {
  fmt::print("{:<44} {:9.1f} ms {:7.3f} ms/call {:4} connections {:4} TLS handshakes\n", name, f.ms, f.ms / calls,
             f.connections, f.handshakes);
}

// The peak covers this process alone: RUSAGE_SELF leaves out the curl processes started further
// down.
long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  tessel::fake::TempHome home;
  tessel::fake::Platform platform;
  if (!platform.Start()) return 1;
  platform.AddRoute("GET", "/data_intg/v3/assets/version",
                    {tessel::fake::Answer::Json(200, R"({"service_name":"VelAssets","version":"1.0.1"})")});
  // Set before any request is made, so that the in-process clients can verify the platform's
  // certificate; the curl runs get the same file through --cacert.
  tessel::core::SetDefaultCAFile(platform.ca_file());
  // The service itself adds no credentials. The bearer token comes from auth, which is applied to
  // each request in both in-process runs.
  auto service = veljob::NewVelJob({.URL = platform.https_url(), .Authenticator = tessel::core::NewNoAuthAuthenticator()});
  auto auth = tessel::core::NewBearerTokenAuthenticator("bench-token");
  if (!service || !auth) return 1;
  const veljob::TextMap headers = {{"Accept", "application/json;charset=utf-8"}};
  const char* path = "/data_intg/v3/assets/version";
  // Gathered with &=, which evaluates its right side even when ok is already false. One failed
  // call therefore does not stop the later ones, and the run still makes the number of calls its
  // average is divided by.
  bool ok = true;

  // The request is rebuilt for every call here and in the next run, so building it weighs equally
  // on both and the transport is what differs.
  Figure shared = Measure(platform, [&] {
    for (int i = 0; i < calls; ++i) {
      veljob::RawRequest r = veljob::getBuilder(**service, "GET", headers, {}, path);
      ok &= static_cast<bool>(veljob::pipelineGetRestAPI(*auth, r));
    }
  });
  // Has to be read before the next run: the peak never goes down, so a later reading would include
  // the fresh transports too.
  const long shared_kib = PeakKiB();
  // The road of a client per call: the same steps over a new transport each time.
  Figure fresh = Measure(platform, [&] {
    for (int i = 0; i < calls; ++i) {
      veljob::RawRequest r = veljob::getBuilder(**service, "GET", headers, {}, path);
      auto req = r.builder.Build();
      if (!req || !(*auth)->Authenticate(*req)) {
        ok = false;
        continue;
      }
      // Local to the iteration, so the client is gone before the next call and cannot pass a
      // connection on to it.
      tessel::core::HttpClient client(std::make_shared<tessel::core::CurlTransport>());
      auto resp = client.Do(*req);
      // The body is read to its end inside the timed part, and only after resp is known to hold an
      // answer with status 200.
      ok &= resp && resp->status == 200 && tessel::core::ReadAll(*resp->body).has_value();
    }
  });
  const std::string url = platform.https_url() + path;
  // --noproxy '*' keeps a proxy set in the environment from coming between curl and the loopback
  // server.
  const std::string curl = fmt::format("curl -s -o /dev/null --noproxy '*' --cacert '{}' -H 'Authorization: Bearer bench-token' "
                                       "-H 'Accept: application/json;charset=utf-8'",
                                       platform.ca_file());
  const std::string list = home.File("urls");
  {
    // The inner block closes the stream, so the list is fully written before curl opens it. curl
    // pairs each output with one URL, hence an output line per url; otherwise later bodies would
    // land on stdout among the results.
    std::ofstream out(list);
    for (int i = 0; i < calls; ++i) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  Figure curl_one = Measure(platform, [&] { ok &= std::system((curl + " -K '" + list + "'").c_str()) == 0; });
  // Every call pays for a new shell and a new curl process as well as its connection, and all of
  // that is in the time shown.
  Figure curl_each = Measure(platform, [&] {
    for (int i = 0; i < calls; ++i) ok &= std::system((curl + " '" + url + "'").c_str()) == 0;
  });
  fmt::print("{} GETs of {} over HTTPS loopback\n", calls, path);
  Row("pipelineGetRestAPI, shared transport", shared, calls);
  Row("pipelineGetRestAPI, fresh transport per call", fresh, calls);
  Row("curl, one process given all URLs", curl_one, calls);
  Row("curl, one process per URL", curl_each, calls);
  fmt::print("peak RSS of this process after the shared run: {} KiB, at the end: {} KiB\n", shared_kib, PeakKiB());
  // The table is printed even when calls failed, so the exit status and this line tell whether its
  // figures can be used.
  if (!ok) std::fputs("some calls failed\n", stderr);
  return ok ? 0 : 1;
}
