#pragma once
// One credential of a user: held in memory as plain text or as a reference to a file or an
// environment variable, stored as base64, as an aes256 value (AES-256-GCM under the SHA-256 of
// the passphrase) or as the reference.
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::sdk::config {

inline constexpr std::string_view kEncryptionKeyPathVariable = "TESSEL_ENCRYPTION_KEY_PATH";

// The one key and value of a written secret: "base64", "aes256", "file" or "env".
struct SecretForm {
  std::string key;
  std::string value;
};

struct UserSecret {
  std::string Value;           // stored as base64
  std::string EncryptedValue;  // plain in memory, stored as aes256
  std::string File;            // path of a file holding the secret
  std::string Env;             // name of a variable holding the secret
  // The configuration file that named File: File is read with the identity that reached it.
  // Not stored, nor part of what the secret is.
  std::string NamedIn;

  bool IsEmpty() const { return Value.empty() && EncryptedValue.empty() && File.empty() && Env.empty(); }
  bool operator==(const UserSecret& o) const {
    return Value == o.Value && EncryptedValue == o.EncryptedValue && File == o.File && Env == o.Env;
  }

  // The stored form, chosen in the order String resolves (EncryptedValue, Value, File, Env), so
  // what is written is what was in use; a plain value is stored encrypted too. Fails when the
  // passphrase cannot be loaded.
  Result<SecretForm> MarshalYAML() const;
  // From a mapping's keys (other keys ignored): the first non-empty of base64, aes256, file,
  // then env (possibly empty).
  Status UnmarshalMapping(std::string_view base64, std::string_view aes256, std::string_view file,
                          std::string_view env);
  // A bare scalar is the secret in clear text.
  void UnmarshalScalar(std::string text) { *this = UserSecret{std::move(text), {}, {}, {}}; }

  // The secret's text: EncryptedValue, Value, the whole content of File, or the variable named
  // by Env (store first, then the environment). A file that cannot be read ends the process.
  // File is read as lib::files::ReadFileNamedIn reads it, named in NamedIn.
  std::string String() const;
  // The same, with the file failure returned instead.
  Result<std::string> Resolve() const;
};

// The process passphrase, loaded at first use under a once-only guard; a failed load is the
// answer of every later use too.
struct EncryptionKey {
  static Result<std::string> Get();
  static Status init();
  // Forgets the loaded passphrase (tests change the key file or the built-in setting).
  static void ResetForTesting();
};

// base64(nonce(12) || AES-256-GCM(secret) || tag(16)), nonce from the OS's secure source.
Result<std::string> Encrypt(std::string_view plain, std::string_view passphrase);
Result<std::string> Decrypt(std::string_view text, std::string_view passphrase);

std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

}  // namespace tessel::sdk::config
