/*
 * Checks how configuration secrets are coded, encrypted, looked up, written and read back.
 * Encrypted text is carried as base64, so the coding tests come first and the encryption tests
 * build on them. The passphrase lives in shared state behind EncryptionKey: a failed load is
 * remembered, so the tests call ResetForTesting after changing a source and before asking again. A
 * UserSecret draws on four sources and settles on one of them by a fixed order, both when it is
 * resolved and when it is written.
 */
#include "sdk/config/secret.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "helpers.h"
#include "lib/files/files.h"
#include "utils/utils.h"

namespace tessel::sdk::config::testing {
namespace {

using SecretTest = ConfigTest;

TEST_F(SecretTest, Base64RoundTripAndErrors) {
  // The lengths 0 to 4 cover each padding case: "a" needs two '=', "ab" one, "abc" none, and
  // "abcd" starts a second group. The last entry passes its length, 3, because it begins with a
  // zero byte and would otherwise become an empty string.
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(Base64Encode("pass"), "cGFzcw==");
  // A line break inside the text is skipped, so wrapped base64 decodes as if it were one line.
  EXPECT_EQ(Base64Decode("cGFz\ncw==").value_or("?"), "pass");
  struct Case {
    std::string text;
    std::string error;
  };
  // The reported byte is a zero-based index into the input. In "cGFzcw=" the lone '=' sits at 6;
  // in "cGFzcw==cG" index 8 is the first character after complete padding; in "c===" padding
  // starts at 1, after a single character, which is too little for a byte.
  for (const Case& c : std::vector<Case>{{"cGFzcw=", "illegal base64 data at input byte 6"},
                                         {"cG*zcw==", "illegal base64 data at input byte 2"},
                                         {"cGFzcw==cG", "illegal base64 data at input byte 8"},
                                         {"c===", "illegal base64 data at input byte 1"}}) {
    auto r = Base64Decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

TEST_F(SecretTest, EncryptionRoundTripUnderTestKey) {
  auto a = Encrypt("s3cret", kTestPassphrase);
  auto b = Encrypt("s3cret", kTestPassphrase);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // fresh nonce each time
  // Sealing adds 28 bytes whatever the text, so 6 bytes become 34 before the base64 step.
  EXPECT_EQ(Base64Decode(*a)->size(), 6u + 28u);
  // value_or turns a failed decryption into "?", so a failure shows up as a plain mismatch.
  EXPECT_EQ(Decrypt(*a, kTestPassphrase).value_or("?"), "s3cret");
  EXPECT_EQ(Decrypt(*b, kTestPassphrase).value_or("?"), "s3cret");
  EXPECT_EQ(Decrypt(*Encrypt("", kTestPassphrase), kTestPassphrase).value_or("?"), "");

  auto wrong = Decrypt(*a, "another passphrase");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "cipher: message authentication failed");
  std::string raw = *Base64Decode(*a);
  // Flipping one bit of the 34 bytes must make decryption fail outright, not return altered text.
  raw[14] ^= 1;
  EXPECT_FALSE(Decrypt(Base64Encode(raw), kTestPassphrase));

  // Twelve bytes are fewer than the 28 that sealing adds, so the length is refused with its own
  // message instead of the authentication one.
  EXPECT_EQ(Decrypt(Base64Encode(std::string(12, 'x')), kTestPassphrase).error().message(),
            "aes256: Ciphertext too short");
  EXPECT_EQ(Encrypt("x", "").error().message(), "aes256: Zero length key");
  EXPECT_EQ(Decrypt(*a, "").error().message(), "aes256: Zero length key");
}

TEST_F(SecretTest, PassphraseSources) {
  // Key file bytes as they are: a final line break is part of the passphrase.
  WriteFile(key_file_, std::string(kTestPassphrase) + "\n");
  EncryptionKey::ResetForTesting();
  EXPECT_EQ(EncryptionKey::Get().value_or("?"), std::string(kTestPassphrase) + "\n");

  // The missing file is named whole: a path of 250 bytes and more, past the cut of other values.
  const std::string missing_path = home_.File(std::string(250, 'd')) + "/missing";
  // Only the directory is created. The file itself stays absent for the first load, and the later
  // write to the same path can succeed.
  std::filesystem::create_directories(std::filesystem::path(missing_path).parent_path());
  home_.Set("TESSEL_ENCRYPTION_KEY_PATH", missing_path);
  EncryptionKey::ResetForTesting();
  auto missing = EncryptionKey::Get();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing key file \"" + missing_path +
                                           "\" defined in variable \"TESSEL_ENCRYPTION_KEY_PATH\".");
  // The failed load is the answer of later uses too, even once the file appears.
  WriteFile(missing_path, "k");
  EXPECT_FALSE(EncryptionKey::init());

  // A key path is bounded as every file read whole: a device fails instead of filling memory.
  const lib::files::Settings saved = lib::files::GetSettings();
  // These settings outlive the call, so the old ones are put back below. Only EXPECT checks stand
  // in between: an ASSERT would return early and leave the 64-byte limit in force.
  lib::files::SetSettings({.lock_wait = saved.lock_wait, .max_file_bytes = 64});
  home_.Set("TESSEL_ENCRYPTION_KEY_PATH", "/dev/zero");
  EncryptionKey::ResetForTesting();
  const std::string failure = EncryptionKey::Get().error().message();
  // The start and the end of the message are matched separately, which leaves the size reported in
  // the middle open.
  EXPECT_TRUE(failure.starts_with("read /dev/zero: file too large (")) << failure;
  EXPECT_TRUE(failure.ends_with("; at most 64 bytes are read)")) << failure;
  lib::files::SetSettings(saved);

  // The property store is consulted before the environment.
  lib::props::Set("TESSEL_ENCRYPTION_KEY_PATH", key_file_);
  // The environment still names /dev/zero at this point, so a good answer shows that the path came
  // from the store.
  EncryptionKey::ResetForTesting();
  EXPECT_TRUE(EncryptionKey::Get());
  // Without this the stored path would go on hiding the environment in the steps that follow.
  lib::props::Clear();

  home_.Set("TESSEL_ENCRYPTION_KEY_PATH", std::nullopt);
  EncryptionKey::ResetForTesting();
  EXPECT_EQ(EncryptionKey::Get().value_or("?"), BuiltinPassphrase());
  EXPECT_EQ(std::string(BuiltinPassphrase()).size(), 20u);

  ConfigSettings s;
  s.builtin_passphrase = "";
  SetConfigSettings(s);
  EncryptionKey::ResetForTesting();
  EXPECT_EQ(EncryptionKey::Get().error().message(),
            "missing encryption key initial value, use variable \"TESSEL_ENCRYPTION_KEY_PATH\" to set.");
}

TEST_F(SecretTest, ResolutionOrder) {
  WriteFile(home_.File("token"), "from-file\n");
  home_.Set("TESSEL_TEST_SECRET", "from-env");
  struct Case {
    UserSecret secret;
    std::string want;
  };
  const std::string file = home_.File("token");
  // Each of the first four rows takes away the strongest source left: encrypted value, plain
  // value, file, then variable. File content keeps its line break, and an unset variable gives an
  // empty text, not an error.
  for (const Case& c : std::vector<Case>{
           {{"plain", "sealed", file, "TESSEL_TEST_SECRET"}, "sealed"},
           {{"plain", "", file, "TESSEL_TEST_SECRET"}, "plain"},
           {{"", "", file, "TESSEL_TEST_SECRET"}, "from-file\n"},
           {{"", "", "", "TESSEL_TEST_SECRET"}, "from-env"},
           {{"", "", "", "TESSEL_UNSET_VARIABLE"}, ""},
           {{}, ""},
       }) {
    EXPECT_EQ(c.secret.String(), c.want);
  }
  lib::props::Set("TESSEL_TEST_SECRET", "from-store");
  EXPECT_EQ((UserSecret{"", "", "", "TESSEL_TEST_SECRET"}).String(), "from-store");
}

TEST_F(SecretTest, UnreadableSecretFileEndsTheProcess) {
  UserSecret s{"", "", home_.File("absent"), ""};
  ::testing::internal::CaptureStderr();
  // The exit arrives here as a ProcessExit exception, which lets the test go on to compare what
  // was printed.
  EXPECT_THROW((void)s.String(), utils::ProcessExit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "open " + home_.File("absent") + ": no such file or directory\n");
}

TEST_F(SecretTest, WrittenForms) {
  // Plain values are stored encrypted too; what is written is what resolves.
  struct Case {
    UserSecret secret;
    std::string key;
    std::string plain;  // aes256: the decrypted text; else the value
  };
  // The second row holds both values and the encrypted one wins, as in String(). The third shows a
  // file going before a variable.
  for (const Case& c : std::vector<Case>{{{"plain", "", "", ""}, "aes256", "plain"},
                                         {{"old", "new", "", ""}, "aes256", "new"},
                                         {{"", "", "/f", "E"}, "file", "/f"},
                                         {{"", "", "", "E"}, "env", "E"},
                                         {{}, "env", ""}}) {
    auto form = c.secret.MarshalYAML();
    ASSERT_TRUE(form) << form.error().message();
    EXPECT_EQ(form->key, c.key);
    // Encrypting the same text twice gives different results, so the written value is decrypted
    // before it is compared.
    if (c.key == "aes256")
      EXPECT_EQ(Decrypt(form->value, kTestPassphrase).value_or("?"), c.plain);
    else
      EXPECT_EQ(form->value, c.plain);
  }
  home_.Set("TESSEL_ENCRYPTION_KEY_PATH", home_.File("missing"));
  // MarshalYAML takes its passphrase from EncryptionKey. With the key file gone a plain value
  // cannot be encrypted, so writing it fails.
  EncryptionKey::ResetForTesting();
  EXPECT_FALSE((UserSecret{"x", "", "", ""}).MarshalYAML());
  EXPECT_TRUE((UserSecret{"", "", "/f", ""}).MarshalYAML());  // no passphrase needed
}

TEST_F(SecretTest, ReadForms) {
  UserSecret s;
  // The arguments are base64 text, encrypted text, file and variable. The same object is filled
  // again and again, so each successful call must replace all that the one before left in it.
  ASSERT_TRUE(s.UnmarshalMapping("cGFzcw==", *Encrypt("other", kTestPassphrase), "/f", "E"));
  EXPECT_EQ(s, (UserSecret{"pass", "", "", ""}));  // base64 wins, the rest is dropped
  ASSERT_TRUE(s.UnmarshalMapping("", *Encrypt("sealed", kTestPassphrase), "/f", ""));
  EXPECT_EQ(s, (UserSecret{"", "sealed", "", ""}));
  ASSERT_TRUE(s.UnmarshalMapping("", "", "", ""));
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.UnmarshalMapping("!!", "", "", "").error().message(), "illegal base64 data at input byte 0");
  // A value sealed under another passphrase is refused while reading, not later when the secret is
  // used.
  EXPECT_EQ(s.UnmarshalMapping("", *Encrypt("x", "other key"), "", "").error().message(),
            "cipher: message authentication failed");
}

}  // namespace
}  // namespace tessel::sdk::config::testing
