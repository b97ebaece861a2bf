/*
 * Reduces a PEM text to its certificates: each block read is parsed as X.509 and, if that works,
 * written again to a memory buffer, which is copied out at the end with the count.
 */
#include "lib/codec/pem.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>

namespace tessel::lib::codec {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

}  // namespace

PemCertificates UsableCertificates(const std::string& pem) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Bio out(BIO_new(BIO_s_mem()));
  if (!in || !out) return {};
  int count = 0;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(in.get(), &name, &header, &data, &len) != 1) break;
    if (std::string_view(name) == "CERTIFICATE") {
      // d2i_X509 moves the pointer it is given, so it gets a copy: data must still point at the
      // start of the block for OPENSSL_free.
      const unsigned char* p = data;
      if (X509* x = d2i_X509(nullptr, &p, len)) {
        if (PEM_write_bio_X509(out.get(), x) == 1) ++count;
        X509_free(x);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  char* bytes = nullptr;
  // The bytes belong to the BIO and are copied before it is freed on return.
  const long n = BIO_get_mem_data(out.get(), &bytes);
  return {n > 0 ? std::string(bytes, static_cast<size_t>(n)) : std::string(), count};
}

}  // namespace tessel::lib::codec
