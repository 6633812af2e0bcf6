/*
 * Checks key derivation and the authenticated encryption of local data against fixed vectors,
 * sizes and error texts. A value can travel as one envelope or as separate version, nonce and
 * ciphertext, and both forms must open to the same plaintext. The associated data binds a value to
 * its place, so opening it with another place fails like tampering does. The tests build
 * deterministic keys from a first byte and compare exact messages, so changing a message or the
 * layout breaks them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "security/key_derivation.h"
#include "security/local_cipher.h"
#include "support/hex.h"

namespace yorl::security {
namespace {

// Reported when the form is wrong: an unknown version, an envelope too short to hold its fixed
// parts, or a nonce of the wrong length.
constexpr const char* kInvalidData = "Invalid encrypted local data";
// Reported when the form is acceptable but the value does not open: wrong key, wrong place,
// altered bytes, and also a ciphertext shorter than its tag or an output buffer of the wrong size.
constexpr const char* kChanged = "Cannot decrypt local data; the value or its context was changed";

// Gives 32 consecutive byte values, so key_of(0) is 00 to 1f and key_of(1) is 01 to 20. The two
// differ in every position.
Bytes key_of(std::uint8_t first) {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

LocalCipher cipher(std::uint8_t first = 0) { return LocalCipher::from_key(key_of(first)).value(); }

TEST(KeyDerivation, DerivesThePurposeKeysOfTheStoredFormat) {
  // HKDF-SHA256 with the fixed salt over the root key 00 01 .. 1f; computed independently.
  const Bytes root = key_of(0);
  // These values pin the stored format: a change to the salt, a label or the hash would make data
  // written earlier unreadable, and it shows here first.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {kDatabaseKeyInfo, "8ec4ccc75b261e27cdb6d6690f616f855373ac2841b33dff6e6f12edaca32519"},
      {kSecretsKeyInfo, "3b5d71609f03336a937d1b384c3e2f23c3053aa20d06da160ee62084b991a7dc"},
      {kResponseContentKeyInfo, "beefbeee2d4cf0aac78e8e6dfc8092f4625a818153f4663961e6bb689bf15dbb"},
  };
  for (const auto& [label, expected] : cases) {
    const auto key = derive_key(root, label);
    ASSERT_TRUE(key);
    EXPECT_EQ(support::hex_encode(as_text(*key)), expected) << label;
  }
}

TEST(LocalCipher, AcceptsOnlyThirtyTwoByteKeys) {
  // 31 and 33 sit on either side of the one accepted length, so neither padding nor cutting a key
  // to size would pass.
  for (const std::size_t size : {0, 16, 31, 33}) {
    const auto made = LocalCipher::from_key(Bytes(size, 7));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Invalid local encryption key");
  }
}

TEST(LocalCipher, EnvelopeRoundTripsAndHasTheStoredLayout) {
  const auto c = cipher();
  for (const std::string_view plain : {std::string_view(""), std::string_view("{\"a\":1}")}) {
    const auto envelope = c.encrypt(plain, "ws/drafts/1");
    ASSERT_TRUE(envelope);
    // 29 is 1 version byte, 12 nonce bytes and a 16-byte tag. The ciphertext is as long as the
    // plaintext, so an empty text gives exactly 29 bytes.
    EXPECT_EQ(envelope->size(), 29 + plain.size());
    EXPECT_EQ((*envelope)[0], 1);
    const auto opened = c.decrypt(*envelope, "ws/drafts/1");
    ASSERT_TRUE(opened);
    EXPECT_EQ(as_text(*opened), plain);

    // The same bytes read as a sealed value: version 1, nonce, ciphertext with tag.
    const ByteView view(*envelope);
    const auto sealed = c.open_sealed(1, view.subspan(1, 12), view.subspan(13), "ws/drafts/1");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(as_text(*sealed), plain);
  }
}

TEST(LocalCipher, FreshNonceEveryTime) {
  const auto c = cipher();
  // Text, key and associated data are equal, so only a new nonce can make the two envelopes
  // differ.
  EXPECT_NE(c.encrypt("same", "ad").value(), c.encrypt("same", "ad").value());
  const auto a = c.seal("same", "ad").value();
  const auto b = c.seal("same", "ad").value();
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertext, b.ciphertext);
  EXPECT_EQ(a.crypto_version, 1);
  EXPECT_EQ(a.nonce.size(), 12u);
  EXPECT_EQ(a.ciphertext.size(), 4u + 16u);
}

TEST(LocalCipher, RefusesTamperedEnvelopes) {
  const auto c = cipher();
  const Bytes good = c.encrypt("payload", "ws/drafts/1").value();

  struct Case {
    const char* name;
    Bytes envelope;
    std::string associated_data;
    const char* message;
  };
  Bytes flipped = good;
  flipped[20] ^= 0x01;
  Bytes bad_tag = good;
  bad_tag[good.size() - 1] ^= 0x80;
  Bytes version_two = good;
  version_two[0] = 2;
  Bytes version_zero = good;
  version_zero[0] = 0;
  // 28 bytes is one short of the smallest envelope, so it is refused for its form. The envelope
  // cut by one byte still has 35 of its 36 bytes, passes the length check and fails authentication
  // instead.
  const std::vector<Case> cases = {
      {"28 bytes", Bytes(good.begin(), good.begin() + 28), "ws/drafts/1", kInvalidData},
      {"empty", Bytes{}, "ws/drafts/1", kInvalidData},
      {"version 2", version_two, "ws/drafts/1", kInvalidData},
      {"version 0", version_zero, "ws/drafts/1", kInvalidData},
      {"other row", good, "ws/drafts/2", kChanged},
      {"other workspace", good, "other/drafts/1", kChanged},
      {"changed ciphertext", flipped, "ws/drafts/1", kChanged},
      {"changed tag", bad_tag, "ws/drafts/1", kChanged},
      {"truncated by one", Bytes(good.begin(), good.end() - 1), "ws/drafts/1", kChanged},
  };
  for (const auto& item : cases) {
    const auto opened = c.decrypt(item.envelope, item.associated_data);
    ASSERT_FALSE(opened) << item.name;
    EXPECT_EQ(opened.error(), item.message) << item.name;
  }
  const auto other_key = cipher(1).decrypt(good, "ws/drafts/1");
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error(), kChanged);
}

TEST(LocalCipher, RefusesSealedValuesOfAnotherFormOrPlace) {
  const auto c = cipher();
  const auto sealed = c.seal("token", "label:yorl/a").value();
  EXPECT_EQ(c.open_sealed(2, sealed.nonce, sealed.ciphertext, "label:yorl/a").error(), kInvalidData);
  EXPECT_EQ(c.open_sealed(1, ByteView(sealed.nonce).first(11), sealed.ciphertext, "label:yorl/a").error(),
            kInvalidData);
  EXPECT_EQ(c.open_sealed(1, sealed.nonce, sealed.ciphertext, "label:yorl/b").error(), kChanged);
  // 15 bytes cannot hold the 16-byte tag, yet this reports a changed value, unlike the short nonce
  // above.
  EXPECT_EQ(c.open_sealed(1, sealed.nonce, ByteView(sealed.ciphertext).first(15), "label:yorl/a").error(), kChanged);
  // Opening with the right arguments shows that the refusals above came from the altered arguments
  // and not from a bad sealed value.
  EXPECT_EQ(as_text(c.open_sealed(1, sealed.nonce, sealed.ciphertext, "label:yorl/a").value()), "token");
}

TEST(LocalCipher, OpensIntoTheCallersBufferAndWipesItOnFailure) {
  const auto c = cipher();
  const std::string plain = "a response chunk of some length";
  const auto sealed = c.seal(plain, "chunk/0").value();

  // The 0xAA fill makes untouched bytes recognisable. The buffer must have exactly the plaintext's
  // size, which is the ciphertext's less 16.
  Bytes out(plain.size(), 0xAA);
  ASSERT_TRUE(c.open_sealed_into(1, sealed.nonce, sealed.ciphertext, "chunk/0", out));
  EXPECT_EQ(as_text(out), plain);

  // In place: the ciphertext's own bytes become the plaintext.
  Bytes in_place = sealed.ciphertext;
  // The ciphertext is 47 bytes for 31 of text, so the output covers its first 31 bytes and leaves
  // the tag outside.
  ASSERT_TRUE(c.open_sealed_into(1, sealed.nonce, in_place, "chunk/0", std::span(in_place).first(plain.size())));
  EXPECT_EQ(as_text(std::span(in_place).first(plain.size())), plain);

  Bytes tampered = sealed.ciphertext;
  tampered[3] ^= 0x01;
  struct Case {
    const char* name;
    std::int64_t version;
    ByteView ciphertext;
    std::string associated_data;
    std::size_t out_size;
    const char* message;
    bool wiped;  // the bytes written before the tag check are gone
  };
  const std::vector<Case> cases = {
      {"other place", 1, sealed.ciphertext, "chunk/1", plain.size(), kChanged, true},
      {"changed ciphertext", 1, tampered, "chunk/0", plain.size(), kChanged, true},
      {"other version", 2, sealed.ciphertext, "chunk/0", plain.size(), kInvalidData, false},
      {"buffer too small", 1, sealed.ciphertext, "chunk/0", plain.size() - 1, kChanged, false},
      {"shorter than a tag", 1, ByteView(sealed.ciphertext).first(15), "chunk/0", 0, kChanged, false},
  };
  for (const Case& item : cases) {
    Bytes buffer(item.out_size, 0xAA);
    const auto opened = c.open_sealed_into(item.version, sealed.nonce, item.ciphertext, item.associated_data, buffer);
    ASSERT_FALSE(opened) << item.name;
    EXPECT_EQ(opened.error(), item.message) << item.name;
    // Once decryption has begun, a failed tag check must leave zeros, so no unauthenticated
    // plaintext remains. Refusals made before any writing leave the 0xAA fill as it was. With an
    // out_size of 0 this check holds trivially and only the message counts.
    const std::uint8_t expected = item.wiped ? 0 : 0xAA;
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [&](std::uint8_t b) { return b == expected; })) << item.name;
  }
}

TEST(LocalCipher, HandlesLargeValues) {
  const auto c = cipher();
  // 3145733 bytes: several megabytes, with five bytes over so that the length is no multiple of a
  // block.
  std::string big(3 * 1024 * 1024 + 5, 'x');
  const auto envelope = c.encrypt(big, "ad").value();
  EXPECT_EQ(as_text(c.decrypt(envelope, "ad").value()), big);
}

}  // namespace
}  // namespace yorl::security
