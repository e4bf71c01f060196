#include "seal/age.h"

#include <gtest/gtest.h>

#include <sstream>

#include "seal/seal_error.h"
#include "tests/seal/seal_test_kit.h"
#include "tests/support/expect_throw.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

using test::Sha256Hex;
using test::TCollectingSink;

// The key pair of the format's own description.
const char kSpecIdentity[] = "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
const char kSpecRecipient[] = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj";

TEST(AgeKeys, RecipientOfThePublishedIdentity) {
  EXPECT_EQ(AgeRecipientOf(kSpecIdentity), kSpecRecipient);
  EXPECT_TRUE(IsAgeRecipient(kSpecRecipient));
}

TEST(AgeKeys, GeneratedPairsBelongTogetherAndDiffer) {
  const TAgeKeyPair first = GenerateAgeKeyPair();
  const TAgeKeyPair second = GenerateAgeKeyPair();
  EXPECT_EQ(first.identity.rfind("AGE-SECRET-KEY-1", 0), 0u);
  EXPECT_EQ(first.identity.size(), 74u);
  EXPECT_EQ(first.recipient.rfind("age1", 0), 0u);
  EXPECT_EQ(first.recipient.size(), 62u);
  EXPECT_EQ(AgeRecipientOf(first.identity), first.recipient);
  EXPECT_NE(first.identity, second.identity);
  EXPECT_NE(first.recipient, second.recipient);
}

TEST(AgeKeys, RefusesWhatIsNoKey) {
  std::string flipped = kSpecRecipient;
  flipped[10] = flipped[10] == 'q' ? 'p' : 'q';
  std::string mixed = kSpecRecipient;
  mixed[5] = static_cast<char>(std::toupper(mixed[5]));
  const std::vector<std::string> noRecipients = {"", "age1", flipped, mixed, kSpecIdentity,
                                                 std::string(kSpecRecipient) + " ",
                                                 // A right checksum over 31 bytes.
                                                 "age1qyqszqgpqyqszqgpqyqszqgpqyqszqgpqyqszqgpqyqszqgpqyqpeaer"};
  for (const std::string& text : noRecipients) EXPECT_FALSE(IsAgeRecipient(text)) << text;
  EXPECT_TRUE(IsAgeRecipient("AGE1ZVKYG2LQZRAA2LNJVQEJ32NKUU0UES2S82HZRYE869XEEXVN73EQUNUJWJ"));
  for (const std::string& text : {std::string(kSpecRecipient), std::string("AGE-SECRET-KEY-1GFPYYSJZ")}) {
    const std::string message = test::ThrownMessage<ESealError>([&] { AgeRecipientOf(text); });
    EXPECT_EQ(message, "Ongeldige geheime sleutel (geen AGE-SECRET-KEY-1…)");
  }
}

TEST(AgeKeys, IdentityFiles) {
  test::TempFolder folder;
  const TAgeKeyPair pair = GenerateAgeKeyPair();
  struct Case {
    std::string text;
    std::string error;  // empty: the identities are read
  };
  const std::vector<Case> cases = {
      {"# created: 2026-01-01T00:00:00Z\n# public key: " + pair.recipient + "\n" + pair.identity + "\n", ""},
      {"\r\n" + pair.identity + "\r\n\n" + std::string(kSpecIdentity), ""},
      {"# nothing but comments\n\n", "Geen geheime sleutel in het sleutelbestand: "},
      {pair.identity + "\n" + pair.recipient + "\n", "Geen geheime sleutel op regel 2 van het sleutelbestand: "},
      {std::string(70000, '#'), "Sleutelbestand is te groot: "},
  };
  for (const Case& c : cases) {
    const std::string path = folder.Path("sleutel.txt");
    folder.Write("sleutel.txt", c.text);
    if (c.error.empty()) {
      const std::vector<std::string> identities = ReadAgeIdentityFile(path);
      ASSERT_FALSE(identities.empty());
      EXPECT_EQ(identities[0], pair.identity);
      continue;
    }
    const std::string message = test::ThrownMessage<ESealError>([&] { ReadAgeIdentityFile(path); });
    EXPECT_EQ(message, c.error + path);
    EXPECT_EQ(message.find(pair.identity), std::string::npos);
  }
  EXPECT_EQ(test::ThrownMessage<ESealError>([&] { ReadAgeIdentityFile(folder.Path("weg.txt")); }),
            "Sleutelbestand niet gevonden: " + folder.Path("weg.txt"));
}

// A published test vector: "key: value" lines, an empty line, the age file.
struct Vector {
  std::map<std::string, std::vector<std::string>> meta;
  std::string file;
};

Vector ReadVector(const std::string& name) {
  const std::string whole = test::ReadWhole(test::SealTestDir() + "/vectors/" + name);
  const std::size_t split = whole.find("\n\n");
  EXPECT_NE(split, std::string::npos) << name;
  Vector vector;
  std::istringstream lines(whole.substr(0, split));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(": ");
    vector.meta[line.substr(0, colon)].push_back(line.substr(colon + 2));
  }
  vector.file = whole.substr(split + 2);
  return vector;
}

// Decrypts in pieces of `piece` bytes, as a file is read.
void Decrypt(const TAgeKeys& keys, const std::string& file, std::size_t piece, IByteSink& sink) {
  TAgeDecryptor decryptor(keys, "vector", sink);
  for (std::size_t at = 0; at < file.size(); at += piece)
    decryptor.Put(reinterpret_cast<const std::uint8_t*>(file.data()) + at, std::min(piece, file.size() - at));
  decryptor.Finish();
}

TEST(AgeVectors, PublishedCasesOpenOrFailAsTheySay) {
  const std::string header = "Kop van de versleutelde back-up is beschadigd: vector";
  struct Case {
    const char* name;
    std::string error;  // empty: opens to the payload of the vector's hash
  };
  const std::vector<Case> cases = {
      {"x25519", ""},
      {"x25519_grease", ""},
      {"scrypt", ""},
      {"stream_last_chunk_full", ""},
      {"stream_three_chunks", ""},
      {"hmac_bad", header},
      {"x25519_low_order", header},
      {"scrypt_and_x25519", header},
      {"stanza_base64_padding", header},
      {"scrypt_work_factor_23", "Werkfactor 23 van de wachtwoordzin is te hoog (hoogstens 20): vector"},
      {"stream_last_chunk_empty", "Versleutelde back-up is beschadigd: vector"},
      {"stream_two_final_chunks", "Versleutelde back-up is beschadigd: vector"},
      {"stream_trailing_garbage_short", "Versleutelde back-up is beschadigd: vector"},
      {"stream_no_final_two_chunks_full", "Versleutelde back-up is onvolledig: vector"},
  };
  for (const Case& c : cases) {
    const Vector vector = ReadVector(c.name);
    EXPECT_EQ(vector.meta.at("expect")[0] == "success", c.error.empty()) << c.name;
    TAgeKeys keys;
    if (vector.meta.count("identity")) keys.identities = vector.meta.at("identity");
    if (vector.meta.count("passphrase")) keys.passphrase = vector.meta.at("passphrase")[0];
    // Whole, and in pieces that end inside the header, the nonce and chunks.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{4099}}) {
      TCollectingSink sink;
      if (c.error.empty()) {
        Decrypt(keys, vector.file, piece, sink);
        EXPECT_TRUE(sink.finished) << c.name;
        EXPECT_EQ(Sha256Hex(sink.bytes), vector.meta.at("payload")[0]) << c.name << " in pieces of " << piece;
      } else {
        EXPECT_EQ(test::ThrownMessage<ESealError>([&] { Decrypt(keys, vector.file, piece, sink); }), c.error)
            << c.name << " in pieces of " << piece;
        EXPECT_FALSE(sink.finished) << c.name;
      }
    }
  }
}

TEST(AgeVectors, KeysThatDoNotFit) {
  struct Case {
    const char* vector;
    TAgeKeys keys;
    std::string error;
  };
  const TAgeKeyPair other = GenerateAgeKeyPair();
  const std::vector<Case> cases = {
      {"x25519", TAgeKeys{"", {other.identity}}, "Sleutel past niet bij de versleutelde back-up: vector"},
      {"x25519", TAgeKeys{"password", {}}, "Versleutelde back-up vraagt een sleutel, geen wachtwoordzin: vector"},
      {"scrypt", TAgeKeys{"Password", {}}, "Wachtwoordzin past niet bij de versleutelde back-up: vector"},
      {"scrypt", TAgeKeys{"", {other.identity}}, "Versleutelde back-up vraagt een wachtwoordzin, geen sleutel: vector"},
      // A bound below the file's work factor is kept.
      {"scrypt", TAgeKeys{"password", {}, 9}, "Werkfactor 10 van de wachtwoordzin is te hoog (hoogstens 9): vector"},
  };
  for (const Case& c : cases) {
    TCollectingSink sink;
    const std::string message =
        test::ThrownMessage<ESealError>([&] { Decrypt(c.keys, ReadVector(c.vector).file, 1 << 20, sink); });
    EXPECT_EQ(message, c.error) << c.vector;
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_EQ(message.find(other.identity), std::string::npos);
  }
}

// Encrypts in pieces and opens again: sizes around the chunk boundaries.
TEST(AgeStream, RoundTripsAroundChunkBoundaries) {
  const TAgeKeyPair first = GenerateAgeKeyPair();
  const TAgeKeyPair second = GenerateAgeKeyPair();
  for (std::size_t size : {0, 1, 65535, 65536, 65537, 131072, 200000}) {
    const std::string plain = test::BackupLikeBytes(size, static_cast<unsigned>(size));
    TCollectingSink sealed;
    {
      TAgeRecipients recipients;
      recipients.recipients = {first.recipient, second.recipient};
      TAgeEncryptor encryptor(recipients, sealed);
      for (std::size_t at = 0; at < plain.size(); at += 5000)
        encryptor.Put(reinterpret_cast<const std::uint8_t*>(plain.data()) + at, std::min<std::size_t>(5000, size - at));
      encryptor.Finish();
    }
    // Header, nonce, then every chunk (the last one too) with its tag.
    const std::size_t chunks = size == 0 ? 1 : (size + 65535) / 65536;
    const std::size_t headerEnd = sealed.bytes.find("\n--- ") + 5 + 43 + 1;
    EXPECT_EQ(sealed.bytes.size(), headerEnd + 16 + size + 16 * chunks) << size;
    for (const TAgeKeyPair& pair : {first, second}) {
      TCollectingSink opened;
      Decrypt(TAgeKeys{"", {pair.identity}}, sealed.bytes, 65536 + 16, opened);
      EXPECT_EQ(opened.bytes == plain, true) << size;
    }
  }
}

}  // namespace
}  // namespace ridola
