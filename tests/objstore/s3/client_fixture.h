/*
 * Lets an S3 client run from construction through Send against prepared replies. Provider merges
 * its base settings over the runtime defaults and the caller's settings over both, and its HTTP
 * client wraps a FakeTransport. A request sent through that client ends in RoundTrip, which
 * records it in sent and takes the next entry from answers. Tests therefore queue answers before
 * sending and read sent afterwards through the provider's transport pointer.
 */
#pragma once
// A settings source and an in-process transport for the S3 client's tests: requests are
// recorded as they reach the wire and answered from a queue, so nothing leaves the process.
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/http.h"
#include "objstore/service/s3/client.h"
#include "objstore/sorvane/defaults/defaults.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::s3test {

struct Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Sent {
  std::string method;
  std::string url;
  std::string path;
  core::Headers header;
  std::string body;
};

class FakeTransport : public core::Transport {
 public:
  std::deque<Answer> answers;  // an empty queue answers 200 without body
  std::vector<Sent> sent;

  // The request body is read to its end to record it; if that fails, the record keeps an empty
  // body and the request is answered all the same.
  Result<core::HttpResponse> RoundTrip(core::HttpRequest& req) override {
    Sent s{req.method, req.url.String(), req.url.path, req.header, {}};
    if (req.body) {
      auto all = core::ReadAll(*req.body);
      if (all) s.body = std::move(*all);
    }
    sent.push_back(std::move(s));
    Answer a;
    if (!answers.empty()) {
      a = std::move(answers.front());
      answers.pop_front();
    }
    core::HttpResponse resp;
    resp.status = a.status;
    for (auto& [k, v] : a.headers) resp.header.Add(k, v);
    // The size is taken first because the next line moves the body away.
    resp.content_length = static_cast<int64_t>(a.body.size());
    resp.body = core::MakeStringReader(std::move(a.body));
    return resp;
  }
};

// Explicit endpoint and region, the runtime's default lists, anonymous credentials, no pauses.
class Provider : public client::ConfigProvider {
 public:
  explicit Provider(std::string endpoint) {
    base.WithEndpoint(std::move(endpoint)).WithRegion("us-south");
    // transport is declared after base but already exists here, because members are initialised
    // before the constructor body runs.
    base.WithHTTPClient(std::make_shared<core::HttpClient>(transport));
    base.WithSleepDelay([](std::chrono::nanoseconds) {});
    base.WithLogger(std::make_shared<sorvane::LoggerFunc>([](std::span<const std::string>) {}));
  }
  // Each call merges into a fresh copy, so base stays as the test set it.
  client::Config ClientConfig(std::string_view, std::initializer_list<const sorvane::Config*> cfgs) override {
    sorvane::Config c = defaults::Config();
    c.MergeIn(base);
    c.MergeIn(cfgs);
    client::Config out;
    out.Config = std::make_shared<sorvane::Config>(c);
    out.Handlers = defaults::Handlers();
    out.Endpoint = sorvane::StringValue(c.Endpoint);
    out.SigningRegion = sorvane::StringValue(c.Region);
    out.SigningName = signingName;
    out.SigningNameDerived = signingNameDerived;
    return out;
  }

  sorvane::Config base;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::string signingName;
  bool signingNameDerived = false;
};

inline std::string Code(const sorvaneerr::ErrorRef& e) {
  const auto* c = sorvaneerr::AsError(e);
  return c ? c->Code() : std::string("<none>");
}
inline std::string Message(const sorvaneerr::ErrorRef& e) {
  const auto* c = sorvaneerr::AsError(e);
  return c ? c->Message() : std::string("<none>");
}

inline std::shared_ptr<request::Operation> Op(std::string name, std::string method, std::string path) {
  auto op = std::make_shared<request::Operation>();
  op->Name = std::move(name);
  op->HTTPMethod = std::move(method);
  op->HTTPPath = std::move(path);
  return op;
}

}  // namespace tessel::objstore::s3test
