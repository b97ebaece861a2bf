// Trust and client certificates given as PEM text to the standard transport, against the local
// platform's test CA: the right and a wrong authority, a server that requires a client
// certificate, and a certificate or key given alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/platform_suite.h"
#include "fakeplatform/test_env.h"

namespace tessel {
namespace {

using ::testing::HasSubstr;

// Adds a single route to the shared platform. A successful exchange answers "ok", which tells a
// completed request from a mere connection.
class PemTls : public fake::PlatformSuite {
 protected:
  static void SetUpTestSuite() {
    // Must come first, because the next statement already uses platform_.
    PlatformSuite::SetUpTestSuite();
    platform_->AddRoute("GET", "/ok", {fake::Answer::Text(200, "ok")});
  }
};

TEST_F(PemTls, TrustAndClientCertificates) {
  const std::string ca = platform_->ca_pem();
  const std::string cert = platform_->client_cert_pem();
  const std::string key = platform_->client_key_pem();
  // Stops here if the texts are not PEM; otherwise the rows that expect a failure could pass for
  // the wrong reason.
  ASSERT_THAT(ca, HasSubstr("BEGIN CERTIFICATE"));
  ASSERT_THAT(key, HasSubstr("PRIVATE KEY"));
  struct Case {
    const char* name;
    std::string url;
    std::string ca_file, ca_pem, cert_pem, key_pem;
    bool ok;
    // Empty means that only the failure itself is checked, not its wording.
    std::string error;   // part of the failure text
    // Read only for rows that fail; successful rows leave the loop body before it is used.
    bool reaches_server;  // for a failure: whether the server saw a request
  };
  // In the CA file row the file alone would verify the server, while the PEM text holds the client
  // certificate, which does not. The expected failure thus shows that the text wins over the file.
  const Case cases[] = {
      {"right authority", platform_->https_url(), "", ca, "", "", true, "", true},
      {"wrong authority", platform_->self_signed_url(), "", ca, "", "", false, "", false},
      {"the PEM text replaces a CA file", platform_->https_url(), platform_->ca_file(), cert, "", "", false, "", false},
      {"unreadable PEM text", platform_->https_url(), "", "not a certificate", "", "", false, "", false},
      {"client certificate required and given", platform_->client_cert_url(), "", ca, cert, key, true, "", true},
      {"client certificate required, none given", platform_->client_cert_url(), "", ca, "", "", false, "", false},
      {"certificate without key", platform_->client_cert_url(), "", ca, cert, "", false,
       "a client certificate without its key", false},
      {"key without certificate", platform_->client_cert_url(), "", ca, "", key, false,
       "a client key without its certificate", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests recorded by earlier rows, since the last check looks at whether any were
    // seen.
    platform_->Clear();
    core::TransportSettings s;
    s.ca_file = c.ca_file;
    s.ca_pem = c.ca_pem;
    s.client_cert_pem = c.cert_pem;
    s.client_key_pem = c.key_pem;
    s.http2 = false;
    // A new transport for each row keeps connections made under other trust settings from being
    // reused.
    auto transport = std::make_shared<core::CurlTransport>(s);
    core::HttpClient client(transport);
    core::HttpRequest req;
    req.url = *core::URL::Parse(c.url + "/ok");
    // Settings that do not fit together, such as a certificate without its key, also surface here
    // as an error result.
    auto resp = client.Do(req);
    if (c.ok) {
      ASSERT_TRUE(resp) << resp.error().message();
      EXPECT_EQ(resp->status, 200);
      auto body = core::ReadAll(*resp->body);
      EXPECT_EQ(body.value_or(""), "ok");
      continue;
    }
    ASSERT_FALSE(resp) << "status " << resp->status;
    if (!c.error.empty()) {
      EXPECT_THAT(resp.error().message(), HasSubstr(c.error));
    }
    // The failing rows all expect an empty list: the exchange ends before the server records a
    // request.
    EXPECT_EQ(platform_->Requests().empty(), !c.reaches_server);
  }
}

}  // namespace
}  // namespace tessel
