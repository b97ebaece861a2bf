#pragma once
// Pieces of the test platform shared between its own source files only.
#include <memory>
#include <string>
#include <string_view>

#include "fakeplatform/fake_platform.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tessel::fake::internal {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const;
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// Server contexts for the four TLS listeners, made fresh in dir (which receives ca.pem).
struct TestPki {
  std::string ca_file;
  SslCtxPtr trusted;      // CA-signed, for localhost and 127.0.0.1
  SslCtxPtr self_signed;  // self-signed, for localhost and 127.0.0.1
  SslCtxPtr wrong_host;   // CA-signed, for wrong.example only
  SslCtxPtr client_cert;  // as trusted, and asks for a client certificate from the test CA
  std::string ca_pem;
  std::string client_cert_pem;  // a client certificate from the test CA and its key
  std::string client_key_pem;
};
Result<TestPki> MakeTestPki(const std::string& dir);

std::string Base64Decode(std::string_view text, bool* ok);
std::string Base64Encode(std::string_view bytes);

// Turns a header block plus the bytes read after it into a recorded request.
RecordedRequest ParseRawRequest(std::string_view raw, std::string listener);

// One JSON line (without the line break) and back.
std::string RecordToJsonLine(const RecordedRequest& request);
Result<RecordedRequest> RecordFromJsonLine(std::string_view line);

}  // namespace tessel::fake::internal
