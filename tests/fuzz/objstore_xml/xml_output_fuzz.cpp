// Any answer to any S3 operation, through the client's own answer steps (its customisations
// included): the first line names the operation (or its first byte picks one), header lines
// "Name: value" follow up to an empty line, then the body. Reading it into the operation's
// output record never crashes, fails only as a failure of that answer, and an answer it
// accepts fills the same record when read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/io.h"
#include "objstore/private/protocol/rest/rest.h"
#include "objstore/s3/wire_support.h"
#include "objstore/service/s3/client.h"
#include "objstore/service/s3/operation.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace {

namespace s3 = tessel::objstore::service::s3;
namespace request = tessel::objstore::request;
namespace sorvaneerr = tessel::objstore::sorvaneerr;
namespace detail = tessel::objstore::sorvaneutil::detail;

[[noreturn]] void Die(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "xml output fuzz check failed: %s\ninput (%zu bytes): %.*s\ndetail: %s\n", what, input.size(),
               static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data(), detail.c_str());
  std::abort();
}

struct Answer {
  size_t op = 0;
  tessel::core::Headers headers;
  std::string body;
};

Answer Parse(std::string_view input) {
  Answer a;
  size_t at = input.find('\n');
  const std::string_view name = input.substr(0, at);
  a.op = name.empty() ? 0 : static_cast<unsigned char>(name[0]) % s3::kOperationCount;
  for (size_t i = 0; i < s3::kOperationCount; ++i)
    if (name == s3::kOperationRows[i].name) a.op = i;
  while (at != std::string_view::npos) {
    const size_t from = at + 1;
    at = input.find('\n', from);
    const std::string_view line = input.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (line.empty()) {
      if (at != std::string_view::npos) a.body = input.substr(at + 1);
      break;
    }
    if (const size_t colon = line.find(": "); colon != std::string_view::npos && colon > 0)
      a.headers.Add(line.substr(0, colon), std::string(line.substr(colon + 2)));
  }
  return a;
}

// A client of the usual settings that never sends: each request is answered in place.
const s3::S3& Client() {
  static const std::shared_ptr<s3::S3> client = [] {
    tessel::objstore::s3test::ClientOptions o;
    o.endpoint = "https://127.0.0.1:9";  // SSE keys go over https only
    o.credentials = tessel::objstore::credentials::NewStaticCredentials("FUZZKEY", "fuzz/secret", "");
    auto c = tessel::objstore::s3test::NewClient(o);
    if (!c) std::abort();
    return c;
  }();
  return *client;
}

struct Decoded {
  const tessel::lib::model::RecordInfo* info;
  std::shared_ptr<void> output;
  sorvaneerr::ErrorRef error;
};

Decoded Unmarshal(const Answer& a) {
  request::Record input = s3::kOperationRecords[a.op].input();
  tessel::objstore::s3test::Fill(*input.Info(), input.Get());
  request::Record output = s3::kOperationRecords[a.op].output();
  auto built = s3::operation::NewRequest(Client(), s3::kOperationRows[a.op], input, output);
  built.request->Handlers.Send.Clear();
  built.request->Handlers.Send.PushBack([&a](request::Request& r) {
    r.HTTPResponse.emplace();
    r.HTTPResponse->status = 200;
    r.HTTPResponse->header = a.headers;
    r.HTTPResponse->body = std::make_shared<tessel::core::StringReader>(a.body);
  });
  auto error = built.request->Send();
  return {output.Info(), built.output, std::move(error)};
}

std::string Printed(const Decoded& d) {
  std::string out;
  detail::Write(out, {detail::VK::Record, d.output.get(), d.info}, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Answer answer = Parse(input);
  const char* op = s3::kOperationRows[answer.op].name;
  const Decoded a = Unmarshal(answer);
  if (a.error) {
    const auto* failure = dynamic_cast<const sorvaneerr::RequestFailure*>(a.error.get());
    if (failure == nullptr || failure->StatusCode() != 200)
      Die("a failure that is not the answer's", input, std::string(op) + ": " + a.error->ErrorText());
  }
  const Decoded b = Unmarshal(answer);
  if ((a.error == nullptr) != (b.error == nullptr)) Die("a second read decides otherwise", input, op);
  if (a.error) return 0;
  // A streamed body is handed on, not read; only what was decoded can be compared.
  const std::string payload = tessel::objstore::protocol::rest::PayloadType(a.info);
  if (payload == "blob" || payload == "string") return 0;
  if (!detail::RecordEqual(*a.info, a.output.get(), b.output.get()))
    Die("a second read fills another record", input, Printed(a) + "\n" + Printed(b));
  if (Printed(a) != Printed(b)) Die("the same record prints otherwise", input, Printed(a));
  return 0;
}
