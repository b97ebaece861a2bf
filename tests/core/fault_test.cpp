// Faults of the network as a hostile or broken server makes them: one that accepts and never
// answers, one that stalls in the middle of a body, one that lets no connection complete, and
// one that is slow but keeps bytes flowing. Each case runs through a real caller (a service
// request, the platform probe of a profile, a token request) with small limits set through
// the transport's settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/auth/iam_authenticator.h"
#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/request_builder.h"
#include "fakeplatform/test_env.h"
#include "sdk/config/config.h"

namespace tessel::core {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

enum class Behaviour {
  kSilent,        // accepts, reads the request, never answers
  kStallMidBody,  // headers and part of the body, then nothing
  kTrickle,       // the whole answer, a few bytes every 50 ms
  kDrip,          // the head, then the body one byte every 20 ms: it never stalls, yet takes 12 s
  kNoAccept,      // the listen queue is full: connections never complete
  kQuietTail,     // most of the body at once, then its last bytes one every 150 ms, as a log does
};

// A scripted loopback server on raw sockets, so that it can misbehave at any byte.
class FaultServer {
 public:
  explicit FaultServer(Behaviour b) : behaviour_(b) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (b == Behaviour::kNoAccept) {
      ::listen(fd_, 0);
      // Fill the queue so that further handshakes are left unanswered.
      for (int i = 0; i < 4; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers_.push_back(c);
      }
      // Under load the handshakes finish later than connect returns: wait until one filler
      // stands in the queue, or the caller's own connection could take its place.
      std::vector<pollfd> p;
      for (int c : fillers_) p.push_back({c, POLLOUT, 0});
      (void)::poll(p.data(), p.size(), 2000);
      handshakes_held_ = !ProbeCompletes(a);
      return;
    }
    ::listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FaultServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
    for (int c : fillers_) ::close(c);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Some kernels complete the client's handshake even with the accept queue full (the
  // server drops the last ACK instead of the SYN); there no connection can be held open.
  bool handshakes_held() const { return handshakes_held_; }

 private:
  static bool ProbeCompletes(const sockaddr_in& a) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    pollfd p{c, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    const bool done = ::poll(&p, 1, 200) == 1 && ::getsockopt(c, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    ::close(c);
    return done;
  }
  void Serve() {
    std::vector<std::thread> clients;
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      clients.emplace_back([this, c] { Handle(c); });
    }
    for (auto& t : clients) t.join();
  }
  void Hold() {
    while (!stop_) std::this_thread::sleep_for(milliseconds(10));
  }
  void Handle(int c) {
    char buf[4096];
    (void)::recv(c, buf, sizeof buf, 0);
    const std::string body(600, 'x');
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    switch (behaviour_) {
      case Behaviour::kSilent: Hold(); break;
      case Behaviour::kStallMidBody:
        (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        (void)::send(c, body.data(), 100, MSG_NOSIGNAL);
        Hold();
        break;
      case Behaviour::kTrickle: {
        const std::string all = head + body;
        for (size_t i = 0; i < all.size() && !stop_; i += 60) {
          (void)::send(c, all.data() + i, std::min<size_t>(60, all.size() - i), MSG_NOSIGNAL);
          std::this_thread::sleep_for(milliseconds(50));
        }
        break;
      }
      case Behaviour::kDrip: {
        (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        for (size_t i = 0; i < body.size() && !stop_; ++i) {
          if (::send(c, body.data() + i, 1, MSG_NOSIGNAL) != 1) break;
          std::this_thread::sleep_for(milliseconds(20));
        }
        break;
      }
      case Behaviour::kQuietTail: {
        const size_t tail = 6;
        (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        (void)::send(c, body.data(), body.size() - tail, MSG_NOSIGNAL);
        for (size_t i = body.size() - tail; i < body.size() && !stop_; ++i) {
          std::this_thread::sleep_for(milliseconds(150));
          if (::send(c, body.data() + i, 1, MSG_NOSIGNAL) != 1) break;
        }
        Hold();
        break;
      }
      case Behaviour::kNoAccept: break;
    }
    ::close(c);
  }

  Behaviour behaviour_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> fillers_;
  bool handshakes_held_ = true;
};

// Each caller returns the text of its failure, or "" when it succeeded.
using Caller = std::function<std::string(const std::string& url)>;

std::string ServiceGet(const std::string& url, milliseconds whole_request = milliseconds(0), bool followed = false) {
  auto options = std::make_shared<ServiceOptions>();
  options->URL = url;
  options->Authenticator = NewNoAuthAuthenticator();
  auto svc = NewBaseService(options);
  if (!svc) return svc.error().message();
  (*svc)->GetHTTPClient()->timeout = whole_request;
  RequestBuilder b("GET");
  b.Followed = followed;
  if (auto s = b.ResolveRequestURL(url, "/v2/projects"); !s) return s.error().message();
  auto request = b.Build();
  if (!request) return request.error().message();
  auto res = (*svc)->Request(*request, ResultTarget::Text());
  if (res.error) return res.error->message();
  const size_t got = res.response ? res.response->Result.data.size() : 0;
  return got == 600 ? "" : "short body: " + std::to_string(got);
}

std::string PlatformProbe(const std::string& url) {
  sdk::config::Profile p;
  p.Name = "p";
  p.Properties.URL = url;
  auto st = p.UpdateOrielVersion();
  return st ? "" : st.error().message();
}

std::string TokenRequest(const std::string& url) {
  IamAuthenticator a;
  a.ApiKey = "key";
  a.URL = url;
  auto r = a.RequestToken();
  return r ? "" : r.error().message();
}

struct FaultCase {
  const char* name;
  Behaviour behaviour;
  Caller call;
  std::vector<std::string> want;  // parts of the failure; empty: success
  milliseconds at_least;          // the limit really ran its time
};

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetTransportTimeouts();
    SetTransportTimeouts(
        {.connect = milliseconds(300), .stall = milliseconds(300), .rate_window = milliseconds(300), .min_rate_bytes = 100});
  }
  void TearDown() override { SetTransportTimeouts(saved_); }

  fake::TempHome home_;
  TransportTimeouts saved_;
};

TEST_F(Faults, RequestsEndWhenNoByteFlows) {
  const std::string stall = "the stall time-out of 300ms ran out: no byte from or to 127.0.0.1 for that long";
  const FaultCase cases[] = {
      {"service request to a server that never answers", Behaviour::kSilent,
       [](const std::string& u) { return ServiceGet(u); }, {"Get \"", "/v2/projects\": i/o timeout (", stall},
       milliseconds(300)},
      {"service request whose body stalls", Behaviour::kStallMidBody,
       [](const std::string& u) { return ServiceGet(u); }, {stall}, milliseconds(300)},
      {"platform probe of a profile", Behaviour::kSilent, PlatformProbe,
       {"/diag\": i/o timeout (", stall}, milliseconds(300)},
      {"token request", Behaviour::kSilent, TokenRequest, {stall}, milliseconds(300)},
      {"connection that never completes", Behaviour::kNoAccept, [](const std::string& u) { return ServiceGet(u); },
       {"i/o timeout (the connect time-out of 300ms ran out before 127.0.0.1 answered)"}, milliseconds(300)},
      {"slow answer whose bytes keep flowing goes on past the stall limit", Behaviour::kTrickle,
       [](const std::string& u) { return ServiceGet(u); }, {}, milliseconds(400)},
      {"an answer below the minimum rate ends though it never stalls", Behaviour::kDrip,
       [](const std::string& u) { return ServiceGet(u); },
       {"i/o timeout (the transfer moved too slowly: ",
        " bytes from or to 127.0.0.1 in 300ms, below the minimum rate of 100 bytes per 300ms)"},
       milliseconds(300)},
      {"a quiet stretch of an answer falls below the minimum rate", Behaviour::kQuietTail,
       [](const std::string& u) { return ServiceGet(u); },
       {"i/o timeout (the transfer moved too slowly: ", "below the minimum rate of 100 bytes per 300ms)"},
       milliseconds(300)},
      {"a followed stream has no minimum rate: its quiet stretches are healthy", Behaviour::kQuietTail,
       [](const std::string& u) { return ServiceGet(u, milliseconds(0), true); }, {}, milliseconds(800)},
      {"the whole-request limit still holds while bytes flow", Behaviour::kTrickle,
       [](const std::string& u) { return ServiceGet(u, milliseconds(250)); }, {"Client.Timeout"}, milliseconds(250)},
  };
  for (const auto& c : cases) {
    FaultServer server(c.behaviour);
    if (!server.handshakes_held()) {
      std::cout << "not run here (this kernel completes handshakes past a full queue): " << c.name << "\n";
      continue;
    }
    const auto start = Clock::now();
    const std::string failure = c.call(server.url());
    const auto took = Clock::now() - start;
    if (c.want.empty()) {
      EXPECT_EQ(failure, "") << c.name;
    } else {
      ASSERT_NE(failure, "") << c.name;
      for (const auto& part : c.want) EXPECT_THAT(failure, HasSubstr(part)) << c.name;
    }
    // libcurl rounds its own timers to whole milliseconds and may fire a fraction early.
    EXPECT_GE(took, c.at_least - milliseconds(2)) << c.name;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.name;
  }
}

}  // namespace
}  // namespace tessel::core
