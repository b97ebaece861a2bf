/*
 * Computes digests through OpenSSL, either piece by piece over a context or in one call over a
 * whole text. The context is set up by the constructor, fed by Update and closed by Final, in that
 * order; the one-call functions share no state with it.
 */
#include "lib/codec/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tessel::lib::codec {

struct Digest::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Digest::Digest(DigestKind kind) : ctx_(std::make_unique<Ctx>()) {
  EVP_DigestInit_ex(ctx_->md, kind == DigestKind::kMD5 ? EVP_md5() : EVP_sha256(), nullptr);
}
// Defined here, where Ctx is complete: the header only declares it, and unique_ptr could not
// delete it there.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::Update(std::string_view bytes) { EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

std::string Digest::Final() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, out, &len);
  // The digest is raw and may hold zero bytes, so the length sets the string's end: 16 for MD5, 32
  // for SHA-256.
  return std::string(reinterpret_cast<const char*>(out), len);
}

namespace {
std::string OneShot(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), len);
}
}  // namespace

std::string MD5(std::string_view bytes) { return OneShot(EVP_md5(), bytes); }
std::string SHA256(std::string_view bytes) { return OneShot(EVP_sha256(), bytes); }

std::string HMACSHA256(std::string_view key, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace tessel::lib::codec
