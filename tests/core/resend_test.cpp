// A request whose reused connection dies after the service read it: a GET is sent again on a
// fresh connection by the transport, a POST, PUT or PATCH never is (it may have reached the
// service; only the retry policy may send it again).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/request_builder.h"
#include "fakeplatform/test_env.h"

namespace tessel::core {
namespace {

using ::testing::HasSubstr;

// Answers the first request of the first connection and keeps it open; reads the second one
// whole and closes without a byte. Every later connection is answered.
class ClosingServer {
 public:
  ClosingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClosingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Methods() {
    std::lock_guard lock(mu_);
    return methods_;
  }

 private:
  void Serve() {
    for (int conn = 0;; ++conn) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      for (int n = 0;; ++n) {
        const std::string method = ReadRequest(c);
        if (method.empty()) break;
        {
          std::lock_guard lock(mu_);
          methods_.push_back(method);
        }
        if (conn == 0 && n == 1) break;  // read, never answered
        const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        (void)::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }
  // One request's head and its Content-Length body; its method, or "" at the end.
  std::string ReadRequest(int c) {
    std::string head;
    char ch = 0;
    while (!head.ends_with("\r\n\r\n")) {
      if (::recv(c, &ch, 1, 0) != 1) return "";
      head += ch;
    }
    size_t length = 0;
    for (const char* name : {"Content-Length: ", "content-length: "})
      if (auto at = head.find(name); at != std::string::npos) length = std::stoul(head.substr(at + std::strlen(name)));
    for (size_t got = 0; got < length; ++got)
      if (::recv(c, &ch, 1, 0) != 1) return "";
    return head.substr(0, head.find(' '));
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> methods_;
};

std::optional<std::string> Send(BaseService& svc, const std::string& url, const std::string& method, bool body) {
  RequestBuilder b(method);
  if (auto s = b.ResolveRequestURL(url, "/v2/runs"); !s) return s.error().message();
  if (body) {
    if (auto s = b.SetBodyContentJSON(json::Value(json::Object{{"name", json::Value("run")}})); !s)
      return s.error().message();
  }
  auto request = b.Build();
  if (!request) return request.error().message();
  auto res = svc.Request(*request, ResultTarget::Text());
  if (res.error) return res.error->message();
  return std::nullopt;
}

TEST(Resend, OnlyIdempotentRequestsAreSentAgainOnAFreshConnection) {
  fake::TempHome home;
  struct Case {
    const char* method;
    bool body;
    bool fails;  // the second request ends as a failure, sent once
  } cases[] = {
      {"GET", false, false}, {"POST", true, true}, {"POST", false, true}, {"PUT", true, true}, {"PATCH", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.body ? " with a body" : " without a body"));
    ClosingServer server;
    auto options = std::make_shared<ServiceOptions>();
    options->URL = server.url();
    options->Authenticator = NewNoAuthAuthenticator();
    auto svc = NewBaseService(options);
    ASSERT_TRUE(svc) << svc.error().message();
    // The first request leaves its connection in the pool; the second reuses it.
    ASSERT_EQ(Send(**svc, server.url(), "GET", false), std::nullopt);
    auto second = Send(**svc, server.url(), c.method, c.body);
    if (c.fails) {
      ASSERT_TRUE(second.has_value());
      EXPECT_THAT(*second, HasSubstr("EOF"));
      EXPECT_EQ(server.Methods(), (std::vector<std::string>{"GET", c.method}));
    } else {
      EXPECT_EQ(second, std::nullopt);
      EXPECT_EQ(server.Methods(), (std::vector<std::string>{"GET", c.method, c.method}));
    }
  }
}

}  // namespace
}  // namespace tessel::core
