#include "seal/sealed_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include "seal/seal_error.h"
#include "tests/seal/seal_test_kit.h"
#include "tests/support/expect_throw.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

using test::FileExists;
using test::ReadWhole;
using test::Sha256Hex;

// Low for speed; the format is the same at every work factor.
constexpr int kQuickWorkFactor = 10;

TSealOptions Options(TCompressie compressie, TVersleuteling versleuteling, const std::string& passphrase = {},
                     const std::vector<std::string>& recipients = {}) {
  TSealOptions options;
  options.compressie = compressie;
  options.versleuteling = versleuteling;
  options.passphrase = passphrase;
  options.recipients = recipients;
  options.scryptWorkFactor = kQuickWorkFactor;
  return options;
}

TEST(SealedFile, Names) {
  const std::string bak = "/x/RIDOLA_7_maandag.BAK";
  EXPECT_EQ(SealedFileName(bak, Options(TCompressie::kSnel, TVersleuteling::kSleutel)), bak + ".zst.age");
  EXPECT_EQ(SealedFileName(bak, Options(TCompressie::kSterk, TVersleuteling::kGeen)), bak + ".zst");
  EXPECT_EQ(SealedFileName(bak, Options(TCompressie::kGeen, TVersleuteling::kWachtwoordzin)), bak + ".age");
  EXPECT_EQ(SealedFileName(bak, Options(TCompressie::kGeen, TVersleuteling::kGeen)), bak);
  for (const char* suffix : {".zst.age", ".age", ".zst"}) EXPECT_EQ(PlainFileName(bak + suffix), bak);
  EXPECT_EQ(test::ThrownMessage<ESealError>([&] { PlainFileName(bak); }),
            "Geen gecomprimeerde of versleutelde back-up: " + bak);
  EXPECT_FALSE(SealFormatOfName(".age").has_value());
  EXPECT_EQ(ZstdLevelOf(TCompressie::kGeen), 0);
  EXPECT_LT(ZstdLevelOf(TCompressie::kSnel), ZstdLevelOf(TCompressie::kSterk));
}

TEST(SealedFile, RoundTripsThroughOwnDecoder) {
  const TAgeKeyPair first = GenerateAgeKeyPair();
  const TAgeKeyPair second = GenerateAgeKeyPair();
  struct Case {
    TSealOptions options;
    TAgeKeys keys;
  };
  const std::vector<Case> cases = {
      {Options(TCompressie::kSnel, TVersleuteling::kGeen), {}},
      {Options(TCompressie::kSterk, TVersleuteling::kGeen), {}},
      {Options(TCompressie::kGeen, TVersleuteling::kWachtwoordzin, "correct paard batterij"),
       {"correct paard batterij", {}}},
      {Options(TCompressie::kSterk, TVersleuteling::kWachtwoordzin, "ü€ wachtwoord"), {"ü€ wachtwoord", {}}},
      {Options(TCompressie::kGeen, TVersleuteling::kSleutel, "", {first.recipient}), {"", {first.identity}}},
      // Either of two recipients opens it.
      {Options(TCompressie::kSnel, TVersleuteling::kSleutel, "", {first.recipient, second.recipient}),
       {"", {second.identity}}},
  };
  test::TempFolder folder;
  for (std::size_t size : {0, 1, 65536, 300000, 3 << 20}) {
    const std::string plain = test::BackupLikeBytes(size, 7);
    const std::string bak = folder.Path("RIDOLA_7_dinsdag.BAK");
    test::WriteWhole(bak, plain);
    for (const Case& c : cases) {
      const std::string sealed = SealedFileName(bak, c.options);
      const TSealResult made = SealFile(bak, sealed, c.options);
      const std::string encoded = ReadWhole(sealed);
      EXPECT_EQ(made.path, sealed);
      EXPECT_EQ(made.plainSize, static_cast<std::int64_t>(size));
      EXPECT_EQ(made.plainSha256, Sha256Hex(plain));
      EXPECT_EQ(made.encodedSize, static_cast<std::int64_t>(encoded.size()));
      EXPECT_EQ(made.encodedSha256, Sha256Hex(encoded));
      EXPECT_EQ(made.format.compressed, c.options.compressie != TCompressie::kGeen);
      EXPECT_EQ(made.format.encrypted, c.options.versleuteling != TVersleuteling::kGeen);
      EXPECT_FALSE(FileExists(sealed + ".kopie"));
      if (size >= 300000 && made.format.compressed && !made.format.encrypted) {
        EXPECT_LT(encoded.size(), size / 2) << sealed;
      }
      if (size >= 300000 && made.format.encrypted) {
        EXPECT_EQ(encoded.find(plain.substr(0, 64)), std::string::npos) << sealed;
      }

      const std::string restored = folder.Path("terug.BAK");
      const TSealResult opened = UnsealFile(sealed, restored, c.keys);
      EXPECT_TRUE(ReadWhole(restored) == plain) << sealed << " of " << size << " bytes";
      EXPECT_EQ(opened.plainSha256, made.plainSha256);
      EXPECT_EQ(opened.encodedSha256, made.encodedSha256);
      EXPECT_EQ(opened.plainSize, made.plainSize);
      EXPECT_FALSE(FileExists(restored + ".kopie"));
      // The check opens it to the same content, writing nothing.
      std::remove(restored.c_str());
      const TSealResult checked = CheckSealedFile(sealed, c.keys);
      EXPECT_EQ(checked.plainSha256, made.plainSha256);
      EXPECT_EQ(checked.plainSize, made.plainSize);
      EXPECT_EQ(checked.encodedSha256, made.encodedSha256);
      EXPECT_EQ(checked.encodedSize, made.encodedSize);
      EXPECT_FALSE(FileExists(restored));
      std::remove(sealed.c_str());
      std::remove(restored.c_str());
    }
  }
}

// Changes to a sealed file, and what opening it must say.
TEST(SealedFile, FaultsLeaveNoFileAndSayWhatIsWrong) {
  test::TempFolder folder;
  const TAgeKeyPair pair = GenerateAgeKeyPair();
  const TAgeKeyPair other = GenerateAgeKeyPair();
  const std::string passphrase = "geheim genoeg";
  // Random bytes stay large through compression: several payload chunks.
  const std::string plain = test::BackupLikeBytes(400000, 3);
  const std::string bak = folder.Path("RIDOLA_1_woensdag.BAK");
  test::WriteWhole(bak, plain);
  const std::string keyFile = ReadWhole(
      SealFile(bak, bak + ".zst.age", Options(TCompressie::kSnel, TVersleuteling::kSleutel, "", {pair.recipient}))
          .path);
  const std::string wordFile = ReadWhole(
      SealFile(bak, bak + ".age", Options(TCompressie::kGeen, TVersleuteling::kWachtwoordzin, passphrase)).path);
  const std::string zstdFile =
      ReadWhole(SealFile(bak, bak + ".zst", Options(TCompressie::kSnel, TVersleuteling::kGeen)).path);
  const std::size_t payload = wordFile.find("\n--- ") + 5 + 43 + 1 + 16;  // where the first chunk starts
  constexpr std::size_t kChunk = 65536 + 16;
  ASSERT_GT(wordFile.size(), payload + 3 * kChunk);

  auto flip = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  };
  const TAgeKeys byKey{"", {pair.identity}};
  const TAgeKeys byWord{passphrase, {}};
  struct Case {
    const char* what;
    std::string suffix;
    std::string bytes;
    TAgeKeys keys;
    std::string error;  // followed by ": " and the file's path
  };
  const std::vector<Case> cases = {
      {"another key", ".zst.age", keyFile, {"", {other.identity}}, "Sleutel past niet bij de versleutelde back-up"},
      {"a passphrase for a key", ".zst.age", keyFile, byWord,
       "Versleutelde back-up vraagt een sleutel, geen wachtwoordzin"},
      {"a wrong passphrase",
       ".age",
       wordFile,
       {"geheim genoeg!", {}},
       "Wachtwoordzin past niet bij de versleutelde back-up"},
      {"a key for a passphrase", ".age", wordFile, byKey,
       "Versleutelde back-up vraagt een wachtwoordzin, geen sleutel"},
      {"a changed MAC", ".age", flip(wordFile, payload - 20), byWord, "Kop van de versleutelde back-up is beschadigd"},
      {"a changed work factor", ".age",
       [&] {
         std::string bytes = wordFile;
         bytes.replace(bytes.find(" 10\n"), 4, " 11\n");
         return bytes;
       }(),
       byWord, "Wachtwoordzin past niet bij de versleutelde back-up"},
      {"a changed version", ".age", flip(wordFile, 20), byWord, "Onbekende versie van de versleutelde back-up"},
      // The share is no base64 any more; a share that is still base64 wraps
      // another key.
      {"a broken stanza", ".zst.age",
       [&] {
         std::string bytes = keyFile;
         bytes[32] = '*';
         return bytes;
       }(),
       byKey, "Kop van de versleutelde back-up is beschadigd"},
      {"a changed stanza share", ".zst.age",
       [&] {
         std::string bytes = keyFile;
         bytes[32] = bytes[32] == 'A' ? 'B' : 'A';
         return bytes;
       }(),
       byKey, "Sleutel past niet bij de versleutelde back-up"},
      {"a changed payload nonce", ".age", flip(wordFile, payload - 3), byWord, "Versleutelde back-up is beschadigd"},
      {"a changed byte in the second chunk", ".age", flip(wordFile, payload + kChunk + 1000), byWord,
       "Versleutelde back-up is beschadigd"},
      {"a changed byte in the last chunk", ".age", flip(wordFile, wordFile.size() - 30), byWord,
       "Versleutelde back-up is beschadigd of onvolledig"},
      {"a cut after two whole chunks", ".age", wordFile.substr(0, payload + 2 * kChunk), byWord,
       "Versleutelde back-up is onvolledig"},
      {"a cut inside a chunk", ".age", wordFile.substr(0, payload + kChunk + 500), byWord,
       "Versleutelde back-up is beschadigd of onvolledig"},
      {"a cut inside the nonce", ".age", wordFile.substr(0, payload - 5), byWord, "Versleutelde back-up is onvolledig"},
      {"a cut inside the header", ".age", wordFile.substr(0, 40), byWord, "Versleutelde back-up is onvolledig"},
      {"an empty file", ".age", "", byWord, "Versleutelde back-up is onvolledig"},
      {"bytes added at the end", ".age", wordFile + "x", byWord, "Versleutelde back-up is beschadigd of onvolledig"},
      {"no age file", ".age", zstdFile, byWord, "Geen versleutelde back-up (age)"},
      {"a cut zstd file", ".zst", zstdFile.substr(0, zstdFile.size() / 2), {}, "Gecomprimeerde back-up is onvolledig"},
      {"a changed zstd byte", ".zst", flip(zstdFile, zstdFile.size() / 2), {}, "Gecomprimeerde back-up is beschadigd"},
      {"no zstd file", ".zst", plain, {}, "Geen gecomprimeerde back-up (zstd)"},
      {"an empty zstd file", ".zst", "", {}, "Gecomprimeerde back-up is onvolledig"},
  };
  for (const Case& c : cases) {
    const std::string source = folder.Path("ontvangen.BAK" + c.suffix);
    const std::string destination = folder.Path("ontvangen.BAK");
    test::WriteWhole(source, c.bytes);
    const std::string message = test::ThrownMessage<ESealError>([&] { UnsealFile(source, destination, c.keys); });
    EXPECT_EQ(message, c.error + ": " + source) << c.what;
    EXPECT_FALSE(FileExists(destination)) << c.what;
    EXPECT_FALSE(FileExists(destination + ".kopie")) << c.what;
    for (const std::string& secret : {passphrase, pair.identity, other.identity})
      EXPECT_EQ(message.find(secret), std::string::npos) << c.what;
    // The check that writes nothing finds the same fault.
    EXPECT_EQ(test::ThrownMessage<ESealError>([&] { CheckSealedFile(source, c.keys); }), message) << c.what;
  }
}

TEST(SealedFile, RefusesToSealWithoutAKeyOrFromAMissingFile) {
  test::TempFolder folder;
  const std::string bak = folder.Path("a.BAK");
  test::WriteWhole(bak, "inhoud");
  const TAgeKeyPair pair = GenerateAgeKeyPair();
  struct Case {
    TSealOptions options;
    std::string source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Options(TCompressie::kSnel, TVersleuteling::kWachtwoordzin), bak, "Geen wachtwoordzin om mee te versleutelen"},
      {Options(TCompressie::kSnel, TVersleuteling::kSleutel), bak, "Geen sleutel om mee te versleutelen"},
      // A secret key in place of the second recipient is not repeated.
      {Options(TCompressie::kSnel, TVersleuteling::kSleutel, "", {pair.recipient, pair.identity}), bak,
       "Ongeldige ontvanger nummer 2 (geen age1…)"},
      {Options(TCompressie::kSnel, TVersleuteling::kGeen), folder.Path("weg.BAK"),
       "No such file or directory: " + folder.Path("weg.BAK")},
  };
  for (const Case& c : cases) {
    const std::string destination = folder.Path("uit.BAK.zst.age");
    EXPECT_EQ(test::ThrownMessage<ESealError>([&] { SealFile(c.source, destination, c.options); }), c.error);
    EXPECT_FALSE(FileExists(destination));
    EXPECT_FALSE(FileExists(destination + ".kopie"));
  }
}

// Peak resident memory of the process so far, in bytes.
std::int64_t PeakRss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kLargeMiB = 24;
#else
constexpr std::size_t kLargeMiB = 320;
#endif

// A file larger than any buffer passes through both ways while the process
// grows by a bounded amount: the input comes from a pipe written as it is
// read, so no stage can hold it whole.
TEST(SealedFile, LargeFileStreamsInBoundedMemory) {
  test::TempFolder folder;
  const std::string pipe = folder.Path("RIDOLA_9_vrijdag.BAK");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const TAgeKeyPair pair = GenerateAgeKeyPair();
  const std::string block = test::BackupLikeBytes(1 << 20, 11);
  std::string writtenHash;
  std::thread writer([&] {
    std::ofstream out(pipe, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (std::size_t i = 0; i < kLargeMiB; ++i) {
      std::string piece = block;
      piece[i % piece.size()] ^= 1;  // no two MiB alike
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      EVP_DigestUpdate(ctx, piece.data(), piece.size());
    }
    unsigned char digest[32];
    EVP_DigestFinal_ex(ctx, digest, nullptr);
    EVP_MD_CTX_free(ctx);
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char byte : digest) writtenHash += {kHex[byte >> 4], kHex[byte & 15]};
  });
  const std::int64_t before = PeakRss();
  const std::string sealed = folder.Path("RIDOLA_9_vrijdag.BAK.zst.age");
  TSealResult made;
  try {
    made = SealFile(pipe, sealed, Options(TCompressie::kSnel, TVersleuteling::kSleutel, "", {pair.recipient}));
  } catch (...) {
    writer.join();
    throw;
  }
  writer.join();
  const std::int64_t afterSeal = PeakRss();
  EXPECT_EQ(made.plainSize, static_cast<std::int64_t>(kLargeMiB << 20));

  const std::string restored = folder.Path("terug.BAK");
  const TSealResult opened = UnsealFile(sealed, restored, TAgeKeys{"", {pair.identity}});
  const std::int64_t afterOpen = PeakRss();
  EXPECT_EQ(opened.plainSize, made.plainSize);
  // The hash of what the writer sent, computed apart from the file code.
  EXPECT_EQ(made.plainSha256, writtenHash);
  EXPECT_EQ(opened.plainSha256, writtenHash);
  // AddressSanitizer keeps freed blocks in its quarantine, which counts in
  // the resident size; there the bound only catches runaway growth, and the
  // release build holds the codec to 64 MiB.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::int64_t kBound = std::int64_t{192} << 20;
#else
  constexpr std::int64_t kBound = std::int64_t{64} << 20;
#endif
  EXPECT_LT(afterSeal - before, kBound) << "grew while sealing";
  EXPECT_LT(afterOpen - before, kBound) << "grew while opening";
  std::remove(restored.c_str());
}

}  // namespace
}  // namespace ridola
