#pragma once
// Message digests and the HMAC the wire needs, over OpenSSL. Results are the raw digest bytes
// (see codec.h for their hexadecimal form).
#include <memory>
#include <string>
#include <string_view>

namespace tessel::lib::codec {

enum class DigestKind { kMD5, kSHA256 };

// A digest fed piece by piece.
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  void Update(std::string_view bytes);
  // The digest of everything fed; the object is spent afterwards.
  std::string Final();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string MD5(std::string_view bytes);
std::string SHA256(std::string_view bytes);
std::string HMACSHA256(std::string_view key, std::string_view bytes);

}  // namespace tessel::lib::codec
