/*
 * Seals user secrets with AES-256-GCM for storage and turns stored forms back into text.
 * MarshalYAML and the aes256 branch of UnmarshalMapping both take the process passphrase from
 * EncryptionKey::Get, which loads it once behind a mutex, and pass it to Encrypt or Decrypt. File
 * and variable references travel through both unread; Resolve looks them up each time the text is
 * asked for.
 */
#include "sdk/config/secret.h"

#include "core/utils.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/base/os_error.h"
#include "lib/files/files.h"
#include "lib/text/quote.h"
#include "sdk/config/internal.h"
#include "sdk/config/settings.h"

namespace tessel::sdk::config {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// "open <path>: <reason>" for open failures, "read <path>: <reason>" for the others. `named_in`:
// the configuration that names the file, whose reader's identity reads it.
Result<std::string> ReadWholeFile(const std::string& path, bool* missing = nullptr, const std::string& named_in = {}) {
  // Bounded as every file the program reads whole: a key path on a device must fail, not
  // fill memory.
  auto bytes = lib::files::ReadFileNamedIn(path, named_in);
  // A missing file is recognised by the exact message text, so this format must stay equal to the
  // one the reader produces; otherwise LoadPassphrase loses its more helpful message.
  if (!bytes && missing != nullptr) *missing = bytes.error().message() == fmt::format("open {}: {}", path, OsErrorText(ENOENT));
  if (!bytes && bytes.error().message() == fmt::format("read {}: {}", path, OsErrorText(EISDIR)))
    return Fail(fmt::format("read {}: is a directory", path));
  return bytes;
}

// Hashing gives 32 bytes for a passphrase of any length, exactly the key size AES-256 takes.
std::array<unsigned char, SHA256_DIGEST_LENGTH> KeyOf(std::string_view passphrase) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> key{};
  SHA256(reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size(), key.data());
  return key;
}

// Owns the OpenSSL context, so every early return frees it. The pointer is null when allocation
// fails, which users check before the first call; freeing null does nothing.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

struct KeyState {
  std::mutex mu;
  // Empty until the first load is tried; afterwards it holds the outcome, which may be a failure.
  std::optional<Result<std::string>> loaded;
};

KeyState& TheKey() {
  static KeyState* s = new KeyState();
  return *s;
}

// A configured path takes precedence: if its file cannot be read, the error is returned and the
// built-in passphrase is not tried.
Result<std::string> LoadPassphrase() {
  std::string path = internal::Env(kEncryptionKeyPathVariable);
  if (!path.empty()) {
    bool missing = false;
    auto data = ReadWholeFile(path, &missing);
    if (!data && missing)
      return Fail(fmt::format("missing key file {} defined in variable {}.", lib::text::QuotePath(path),
                              internal::Q(kEncryptionKeyPathVariable)));
    return data;
  }
  std::string builtin = GetConfigSettings()->builtin_passphrase;
  if (builtin.empty())
    return Fail(fmt::format("missing encryption key initial value, use variable {} to set.",
                            internal::Q(kEncryptionKeyPathVariable)));
  return builtin;
}

}  // namespace

// One base64 codec for the program: the HTTP core's.
std::string Base64Encode(std::string_view bytes) { return core::Base64Encode(bytes); }
Result<std::string> Base64Decode(std::string_view text) { return core::Base64Decode(text); }

// The output buffer is laid out up front as nonce, ciphertext, tag. A 5-byte secret takes 12 + 5 +
// 16 = 33 bytes, which become 44 base64 characters.
Result<std::string> Encrypt(std::string_view plain, std::string_view passphrase) {
  // Checked before hashing, since SHA-256 would turn even an empty passphrase into a usable key.
  if (passphrase.empty()) return Fail("aes256: Zero length key");
  auto key = KeyOf(passphrase);
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  // Drawn anew for each call and written straight to the front of the output, because GCM loses
  // its protection when a nonce repeats under one key. Equal secrets therefore give different
  // stored texts.
  if (RAND_bytes(buf, kNonceSize) != 1) return Fail("aes256: the secure random source failed");
  CipherCtx ctx;
  int len = 0;
  // The order matters: choose the cipher, then set the nonce length, then give the key and nonce,
  // which are read at that length.
  if (ctx.p == nullptr || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, key.data(), buf) != 1)
    return Fail("aes256: cipher setup failed");
  // An empty secret skips this step and leaves len at 0, so the output is just nonce and tag, 28
  // bytes.
  if (!plain.empty() && EVP_EncryptUpdate(ctx.p, buf + kNonceSize, &len,
                                          reinterpret_cast<const unsigned char*>(plain.data()),
                                          static_cast<int>(plain.size())) != 1)
    return Fail("aes256: encryption failed");
  int fin = 0;
  // The tag exists only after the final step, so it is fetched last and placed behind the
  // ciphertext.
  if (EVP_EncryptFinal_ex(ctx.p, buf + kNonceSize + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTagSize, buf + kNonceSize + plain.size()) != 1)
    return Fail("aes256: encryption failed");
  return Base64Encode(out);
}

Result<std::string> Decrypt(std::string_view text, std::string_view passphrase) {
  if (passphrase.empty()) return Fail("aes256: Zero length key");
  auto raw = Base64Decode(text);
  if (!raw) return raw;
  // Up to 12 bytes counts as too short; 13 to 27 bytes hold a nonce but no full tag and are
  // reported below as an authentication failure. Exactly 28 bytes is a sealed empty secret.
  if (raw->size() < kNonceSize + 1) return Fail("aes256: Ciphertext too short");
  const auto* buf = reinterpret_cast<const unsigned char*>(raw->data());
  if (raw->size() < kNonceSize + kTagSize) return Fail("cipher: message authentication failed");
  size_t body = raw->size() - kNonceSize - kTagSize;
  auto key = KeyOf(passphrase);
  std::string plain(body, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx;
  int len = 0;
  if (ctx.p == nullptr || EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, key.data(), buf) != 1)
    return Fail("aes256: cipher setup failed");
  if (body > 0 && EVP_DecryptUpdate(ctx.p, out, &len, buf + kNonceSize, static_cast<int>(body)) != 1)
    return Fail("cipher: message authentication failed");
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), buf + kNonceSize + body, kTagSize);
  int fin = 0;
  // The final step compares the tag, so it must be set first. A wrong passphrase or a changed byte
  // fails here, and the text already decrypted into the buffer is not returned.
  if (EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.p, out + len, &fin) != 1)
    return Fail("cipher: message authentication failed");
  return plain;
}

Result<std::string> EncryptionKey::Get() {
  KeyState& s = TheKey();
  // Held during the load as well, so threads racing for the first use wait and share one result.
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.loaded) s.loaded = LoadPassphrase();
  return *s.loaded;
}

Status EncryptionKey::init() {
  auto k = Get();
  if (!k) return Fail(k.error());
  return Ok();
}

void EncryptionKey::ResetForTesting() {
  KeyState& s = TheKey();
  std::lock_guard<std::mutex> lock(s.mu);
  s.loaded.reset();
}

Result<SecretForm> UserSecret::MarshalYAML() const {
  const std::string* plain = !EncryptedValue.empty() ? &EncryptedValue : !Value.empty() ? &Value : nullptr;
  if (plain != nullptr) {
    auto key = EncryptionKey::Get();
    if (!key) return Fail(key.error());
    auto sealed = Encrypt(*plain, *key);
    if (!sealed) return Fail(sealed.error());
    return SecretForm{"aes256", std::move(*sealed)};
  }
  if (!File.empty()) return SecretForm{"file", File};
  // Also reached by a wholly empty secret, written as "env" with an empty value, which
  // UnmarshalMapping reads back as empty.
  return SecretForm{"env", Env};
}

// Starts from a blank secret, which clears NamedIn too, so a caller has to set NamedIn afterwards.
// Only the aes256 branch needs the passphrase; the other forms load without one.
Status UserSecret::UnmarshalMapping(std::string_view base64, std::string_view aes256, std::string_view file,
                                    std::string_view env) {
  *this = UserSecret{};
  if (!base64.empty()) {
    auto plain = Base64Decode(base64);
    if (!plain) return Fail(plain.error());
    Value = std::move(*plain);
  } else if (!aes256.empty()) {
    auto key = EncryptionKey::Get();
    if (!key) return Fail(key.error());
    auto plain = Decrypt(aes256, *key);
    if (!plain) return Fail(plain.error());
    EncryptedValue = std::move(*plain);
  } else if (!file.empty()) {
    File = std::string(file);
  } else {
    Env = std::string(env);
  }
  return Ok();
}

Result<std::string> UserSecret::Resolve() const {
  if (!EncryptedValue.empty()) return EncryptedValue;
  if (!Value.empty()) return Value;
  if (!File.empty()) return ReadWholeFile(File, nullptr, NamedIn);
  // An empty secret resolves to empty text and is not an error.
  if (Env.empty()) return std::string();
  return internal::Env(Env);
}

std::string UserSecret::String() const {
  auto r = Resolve();
  // Relies on Exit not returning, because a failed result has no value for the line below.
  if (!r) internal::Exit(r.error().message() + "\n");
  return *r;
}

}  // namespace tessel::sdk::config
