// Test certificates, made fresh at every start so that no key is ever committed.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fakeplatform/internal.h"

namespace tessel::fake::internal {

// Lets a smart pointer release a context. SSL_CTX_free drops one reference, so connections still
// using the context keep it alive.
void SslCtxFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Reports the oldest queued OpenSSL error, then empties the queue so that a later failure can't
// pick up a stale reason. When nothing is queued, the result is just the given text.
std::string OpenSslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return what + (code != 0 ? std::string(": ") + buf : std::string());
}

// EC keys: generating them takes microseconds, unlike RSA, so each start can afford new ones.
PkeyPtr NewKey() { return PkeyPtr(EVP_EC_gen("P-256")); }

// The context names both issuer and subject because some values are computed from them: "hash"
// from the subject's public key, "keyid:always" from the issuer's key identifier. X509_add_ext
// stores a copy, so the extension made here is freed whether or not adding it succeeds.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Filled by position in MakeTestPki, so the order of the fields matters. The usage is read only
// for certificates that are not a CA.
struct CertSpec {
  std::string common_name;
  std::string alt_names;  // empty for the CA
  bool is_ca = false;
  const char* usage = "serverAuth";
};

// Signs with issuer_key; a null issuer makes the certificate its own issuer.
Result<X509Ptr> MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  X509Ptr cert(X509_new());
  if (!cert) return Fail(OpenSslError("X509_new"));
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  std::uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // The shift clears the top bit, which keeps the serial below 2^63 and its positive DER encoding
  // within eight bytes. Random serials keep certificates of the same issuer distinct.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  // Validity starts an hour in the past, so a slightly slow clock still accepts the certificate,
  // and ends 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  // The public key has to be in place before the extensions, since the subject key identifier is a
  // hash of it.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tessel tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1, -1, 0);
  // The subject must be complete by now: a self-signed certificate copies its own subject as the
  // issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  bool ok = AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (spec.is_ca) {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ok = ok && AddExt(cert.get(), signer, NID_ext_key_usage, spec.usage);
    if (!spec.alt_names.empty()) ok = ok && AddExt(cert.get(), signer, NID_subject_alt_name, spec.alt_names.c_str());
    // Links the certificate to its CA through the key identifier that the CA received above; a
    // self-signed one goes without.
    if (issuer != nullptr) ok = ok && AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok) return Fail(OpenSslError("certificate extension for " + spec.common_name));
  // Signing comes last because the signature covers the names, dates, key and extensions; a change
  // after it would invalidate the certificate. X509_sign returns the signature length, with 0 for
  // failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return Fail(OpenSslError("X509_sign"));
  return cert;
}

// The context takes its own references to the certificate and key, so the caller keeps ownership
// and one key can serve several contexts. The final check confirms that the private key belongs to
// the certificate.
Result<SslCtxPtr> ServerContext(X509* cert, EVP_PKEY* key) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return Fail(OpenSslError("SSL_CTX_new"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
  if (SSL_CTX_use_certificate(ctx.get(), cert) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    return Fail(OpenSslError("server certificate"));
  }
  return ctx;
}

// Writes to a memory BIO and copies the text out before BIO_free releases the buffer it points
// into. If the BIO can't be made or the write fails, the result is an empty string.
template <class T, class Write>
std::string ToPem(T* item, Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio != nullptr && write(bio, item) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

}  // namespace

Result<TestPki> MakeTestPki(const std::string& dir) {
  PkeyPtr ca_key = NewKey();
  PkeyPtr server_key = NewKey();
  if (!ca_key || !server_key) return Fail(OpenSslError("EC key generation"));

  // The CA signs itself: no issuer is passed, and its own key is the signing key.
  auto ca = MakeCert({"tessel test CA", "", true}, ca_key.get(), nullptr, ca_key.get());
  if (!ca) return Fail(ca.error());
  const std::string local_names = "DNS:localhost,IP:127.0.0.1";
  // The three server certificates share one key and differ in a single respect from the first. The
  // self-signed one has the right names but no CA behind it; the wrong one is issued by the CA but
  // names another host, so only the host name check can reject it.
  auto trusted = MakeCert({"localhost", local_names}, server_key.get(), ca->get(), ca_key.get());
  auto self_signed = MakeCert({"localhost", local_names}, server_key.get(), nullptr, server_key.get());
  auto wrong = MakeCert({"wrong.example", "DNS:wrong.example"}, server_key.get(), ca->get(), ca_key.get());
  if (!trusted) return Fail(trusted.error());
  if (!self_signed) return Fail(self_signed.error());
  if (!wrong) return Fail(wrong.error());

  TestPki pki;
  pki.ca_file = dir + "/ca.pem";
  // The directory must already exist, as opening the file does not create it.
  BIO* out = BIO_new_file(pki.ca_file.c_str(), "w");
  if (out == nullptr) return Fail(OpenSslError("cannot write " + pki.ca_file));
  bool written = PEM_write_bio_X509(out, ca->get()) == 1;
  BIO_free(out);
  if (!written) return Fail(OpenSslError("cannot write " + pki.ca_file));

  auto c1 = ServerContext(trusted->get(), server_key.get());
  auto c2 = ServerContext(self_signed->get(), server_key.get());
  auto c3 = ServerContext(wrong->get(), server_key.get());
  if (!c1) return Fail(c1.error());
  if (!c2) return Fail(c2.error());
  if (!c3) return Fail(c3.error());
  // Asks for a client certificate and accepts only one issued by the test CA.
  auto c4 = ServerContext(trusted->get(), server_key.get());
  if (!c4) return Fail(c4.error());
  X509_STORE_add_cert(SSL_CTX_get_cert_store(c4->get()), ca->get());
  // The second flag matters: with SSL_VERIFY_PEER alone, a client that sends no certificate would
  // still be let in.
  SSL_CTX_set_verify(c4->get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  PkeyPtr client_key = NewKey();
  if (!client_key) return Fail(OpenSslError("EC key generation"));
  CertSpec client_spec{"tessel test client", "", false, "clientAuth"};
  auto client = MakeCert(client_spec, client_key.get(), ca->get(), ca_key.get());
  if (!client) return Fail(client.error());
  pki.client_cert = std::move(*c4);
  pki.ca_pem = ToPem(ca->get(), [](BIO* b, X509* x) { return PEM_write_bio_X509(b, x); });
  pki.client_cert_pem = ToPem(client->get(), [](BIO* b, X509* x) { return PEM_write_bio_X509(b, x); });
  // The null cipher writes the private key unencrypted, so loading it needs no passphrase.
  pki.client_key_pem = ToPem(client_key.get(), [](BIO* b, EVP_PKEY* k) {
    return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  });
  // The local certificates and keys are released on return; the contexts moved into the result
  // hold their own references.
  pki.trusted = std::move(*c1);
  pki.self_signed = std::move(*c2);
  pki.wrong_host = std::move(*c3);
  return pki;
}

}  // namespace tessel::fake::internal
