// The TLS layer under the I/O handler against a real TLS server with
// certificates made for the test: what is accepted, what is refused and how
// the refusal reads, and that every wait on the peer ends.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "net/net_exceptions.h"
#include "net/tls_io_handler.h"
#include "tests/support/tls_test_suite.h"
#include "tests/support/tls_line_peer.h"

namespace ridola {
namespace {

using test::CertificateFiles;
using test::TestCertificates;
using test::TlsLinePeer;

class TlsTest : public test::TlsTestSuite {
 protected:
  static std::unique_ptr<TNetIOHandlerTLS> Handler(uint16_t port, TNetTLSOptions options) {
    auto io = std::make_unique<TNetIOHandlerTLS>();
    io->SetHost("127.0.0.1");
    io->SetPort(port);
    io->SetReadTimeout(5000);
    io->ImplicitTLS = true;
    io->TLSOptions = std::move(options);
    return io;
  }
};

enum class Cert { Good, Expired, OtherName, SelfSigned };

struct VerifyCase {
  const char* name;
  Cert served;
  bool trustAuthority;
  bool verify;
  // "served": pin the served certificate's fingerprint (written in lower
  // case without colons); "other": pin another certificate's.
  const char* pin;
  const char* refusal;  // empty: accepted
};

CertificateFiles Files(const TestCertificates& c, Cert which) {
  switch (which) {
    case Cert::Good: return c.Good();
    case Cert::Expired: return c.Expired();
    case Cert::OtherName: return c.OtherName();
    case Cert::SelfSigned: return c.SelfSigned();
  }
  return {};
}

std::string LowerHexWithoutColons(std::string text) {
  std::string out;
  for (char ch : text)
    if (ch != ':') out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

TEST_F(TlsTest, CertificateChecksAcceptOrRefuseNamingTheFaultAndTheFingerprint) {
  const VerifyCase cases[] = {
      {"trusted", Cert::Good, true, true, "", ""},
      {"system store only", Cert::Good, false, true, "", "it was issued by an unknown authority"},
      {"self-signed", Cert::SelfSigned, true, true, "", "it is self-signed and not trusted"},
      {"self-signed pinned", Cert::SelfSigned, false, true, "served", ""},
      {"trusted but another pinned", Cert::Good, true, true, "other", "it is not the pinned certificate"},
      {"wrong name", Cert::OtherName, true, true, "", "it is made out to another name than 127.0.0.1"},
      {"expired", Cert::Expired, true, true, "", "it has expired"},
      {"checks off", Cert::SelfSigned, false, false, "", ""},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CertificateFiles served = Files(*certificates, c.served);
    TlsLinePeer peer(served);
    TNetTLSOptions options;
    options.VerifyPeer = c.verify;
    if (c.trustAuthority) options.TrustFile = certificates->Authority();
    if (std::string(c.pin) == "served") options.PinnedFingerprint = LowerHexWithoutColons(served.fingerprint);
    if (std::string(c.pin) == "other") options.PinnedFingerprint = certificates->SelfSigned().fingerprint;
    auto io = Handler(peer.Port(), options);
    if (std::string(c.refusal).empty()) {
      io->OpenTransport();
      EXPECT_TRUE(io->TLSActive());
      EXPECT_EQ(io->Session().PeerFingerprint(), served.fingerprint);
      EXPECT_EQ(io->ReadLine(), "hello");
      io->WriteLine("ping");
      EXPECT_EQ(io->ReadLine(), "echo ping");
    } else {
      try {
        io->OpenTransport();
        ADD_FAILURE() << "accepted";
      } catch (const ENetTLSError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("The certificate of 127.0.0.1 was refused: ") + c.refusal +
                                             ". SHA-256 fingerprint: " + served.fingerprint);
      }
      // Nothing may go over a connection whose certificate was refused.
      EXPECT_FALSE(io->SocketOpen());
    }
  }
}

TEST_F(TlsTest, BulkBytesBothWaysAndThePeersCloseNotificationEndsTheStream) {
  TlsLinePeer peer(certificates->Good());
  TNetTLSOptions options;
  options.TrustFile = certificates->Authority();
  auto io = Handler(peer.Port(), options);
  io->OpenTransport();
  EXPECT_EQ(io->ReadLine(), "hello");
  // Many lines in one write: more than the socket buffers hold, so the write
  // must wait for room while the peer answers.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "line " + std::to_string(i) + "\r\n";
  io->WriteBytes(many);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(io->ReadLine(), "echo line " + std::to_string(i));
  io->WriteLine("bye");
  EXPECT_EQ(io->ReadLine(), "bye");
  EXPECT_THROW(io->ReadLine(), ENetConnClosedGracefully);
}

TEST_F(TlsTest, AServerThatNeverAnswersTheHandshakeFailsWithinTheTimeOut) {
  TlsLinePeer peer(certificates->Good(), /*stall=*/true);
  TNetTLSOptions options;
  options.TrustFile = certificates->Authority();
  auto io = Handler(peer.Port(), options);
  io->SetReadTimeout(300);
  const auto start = std::chrono::steady_clock::now();
  try {
    io->OpenTransport();
    ADD_FAILURE() << "handshake succeeded";
  } catch (const ENetTLSError& e) {
    EXPECT_STREQ(e.what(), "TLS handshake with 127.0.0.1 timed out.");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(io->SocketOpen());
}

TEST(TlsFingerprint, NormalisesCaseColonsAndBlanksAndRefusesOtherText) {
  const std::string digits(64, 'a');
  EXPECT_EQ(NormaliseFingerprint(digits), digits);
  std::string colons;
  for (int i = 0; i < 32; ++i) colons += std::string(i ? ":" : "") + "AA";
  EXPECT_EQ(NormaliseFingerprint(colons), digits);
  EXPECT_EQ(NormaliseFingerprint(" " + colons + " "), digits);
  EXPECT_EQ(NormaliseFingerprint(digits.substr(1)), "");        // too short
  EXPECT_EQ(NormaliseFingerprint(digits + "aa"), "");           // SHA-384 length
  EXPECT_EQ(NormaliseFingerprint(digits.substr(1) + "g"), "");  // not hex
}

}  // namespace
}  // namespace ridola
