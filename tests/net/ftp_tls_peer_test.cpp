// The FTP client over TLS against pyftpdlib's TLS handler with certificates
// made for the test, and against scripted servers for the answers to AUTH TLS
// a real server does not give.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "net/ftp_client.h"
#include "net/net_exceptions.h"
#include "net/net_stream.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/script_ran_clean.h"
#include "tests/support/script_server.h"
#include "tests/support/tls_handshake_faults.h"
#include "tests/support/tls_test_suite.h"

namespace ridola {
namespace {

using test::CertificateFiles;
using test::FtpPeer;
using test::FtpPeerOptions;
using test::ScriptServer;

class FtpTlsTest : public test::TlsTestSuite {
 protected:
  static FtpPeerOptions Served(const CertificateFiles& files, bool implicit = false, bool reuse = false) {
    FtpPeerOptions o;
    o.certificate = files.certificate;
    o.key = files.key;
    o.implicitTLS = implicit;
    o.requireSessionReuse = reuse;
    return o;
  }
  static void Setup(TNetFTP& ftp, uint16_t port, TNetUseTLS mode, bool trust = true) {
    ftp.SetHost("127.0.0.1");
    ftp.SetUseTLS(mode);
    ftp.SetPort(port);
    ftp.Username = FtpPeer::User();
    ftp.Password = FtpPeer::Password();
    ftp.SetReadTimeout(10000);
    ftp.SetConnectTimeout(10000);
    ftp.Passive = true;
    if (trust) ftp.TLSOptions.TrustFile = certificates->Authority();
  }
};

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

TEST_F(FtpTlsTest, EveryModeMovesFilesBothWaysOverProtectedDataConnectionsThatResumeTheSession) {
  struct Case {
    const char* name;
    TNetUseTLS mode;
    bool implicit;
    bool passive;
  } cases[] = {
      {"when offered, passive", utUseExplicitTLS, false, true},
      {"required, active", utUseRequireTLS, false, false},
      {"implicit, passive", utUseImplicitTLS, true, true},
  };
  const std::string upload = Pattern(3 * 1024 * 1024 + 17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server refuses data connections that do not resume the session.
    FtpPeer peer(Served(certificates->Good(), c.implicit, /*reuse=*/true));
    TNetFTP ftp;
    Setup(ftp, peer.Port(), c.mode);
    ftp.Passive = c.passive;
    ftp.OpenConnection();
    EXPECT_TRUE(ftp.TLSActive());
    EXPECT_TRUE(ftp.DataProtected());
    ftp.SetTransferType(ftBinary);
    TNetMemoryStream out;
    out.Write(upload.data(), static_cast<int64_t>(upload.size()));
    ftp.UploadStream(out, "up.bin");
    const std::string arrived = peer.ReadFile("up.bin");
    EXPECT_EQ(arrived.size(), upload.size());
    EXPECT_TRUE(arrived == upload);
    // A file, as the delivery sends one, goes through the session too.
    const std::string local = std::filesystem::temp_directory_path() / ("ridola_tls_up_" + std::to_string(::getpid()));
    std::ofstream(local, std::ios::binary) << upload;
    std::filesystem::remove(peer.Root() + "up.bin");
    ftp.UploadFile(local, "up.bin");
    std::filesystem::remove(local);
    EXPECT_TRUE(peer.ReadFile("up.bin") == upload);
    TNetMemoryStream in;
    ftp.DownloadStream("up.bin", in);
    EXPECT_EQ(in.Size(), static_cast<int64_t>(upload.size()));
    EXPECT_TRUE(in.Bytes() == upload);
    std::vector<std::string> names;
    ftp.ListDirectory(&names, "", false);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].substr(names[0].find(' ') + 1), "up.bin");
    ftp.CloseConnection();
  }
}

TEST_F(FtpTlsTest, CertificateFaultsRefuseTheConnectionBeforeTheLoginAndAPinAcceptsASelfSignedOne) {
  for (const test::CertificateCheck& c : test::CertificateChecks(*certificates)) {
    SCOPED_TRACE(c.name);
    FtpPeer peer(Served(c.served));
    TNetFTP ftp;
    // "TLS when offered": a refused certificate is no reason to go plain.
    Setup(ftp, peer.Port(), utUseExplicitTLS);
    if (c.pin) ftp.TLSOptions.PinnedFingerprint = c.served.fingerprint;
    bool loggedIn = false;
    ftp.OnAfterClientLogin = [&](TNetComponent*) { loggedIn = true; };
    if (std::string(c.refusal).empty()) {
      ftp.OpenConnection();
      EXPECT_TRUE(ftp.DataProtected());
      EXPECT_TRUE(loggedIn);
      ftp.CloseConnection();
      continue;
    }
    try {
      ftp.OpenConnection();
      ADD_FAILURE() << "connected";
    } catch (const ENetTLSError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("The certificate of 127.0.0.1 was refused: ") + c.refusal +
                                           ". SHA-256 fingerprint: " + c.served.fingerprint);
    }
    EXPECT_FALSE(loggedIn);
    EXPECT_FALSE(ftp.IsConnected());
  }
}

TEST_F(FtpTlsTest, AServerWithoutTLSIsUsedPlainWhenOfferedOnlyAndRefusedWhenRequired) {
  FtpPeer peer;  // no certificate: no AUTH TLS
  {
    TNetFTP ftp;
    Setup(ftp, peer.Port(), utUseExplicitTLS);
    ftp.OpenConnection();
    EXPECT_FALSE(ftp.TLSActive());
    EXPECT_FALSE(ftp.DataProtected());
    ftp.CloseConnection();
  }
  TNetFTP ftp;
  Setup(ftp, peer.Port(), utUseRequireTLS);
  try {
    ftp.OpenConnection();
    ADD_FAILURE() << "connected";
  } catch (const ENetTLSNotAvailable& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The server does not offer TLS: AUTH TLS was answered \"500 ", 0), 0u)
        << e.what();
  }
  EXPECT_FALSE(ftp.IsConnected());
}

// A server that insists on session reuse refuses a protected data
// connection that starts a session of its own ("522"); the client's
// resumption is what lets it through. The refusal reaches the caller as the
// server's reply, not as the broken connection it left.
TEST_F(FtpTlsTest, DataConnectionsWithoutSessionReuseAreRefusedWithTheServersReply) {
  FtpPeer peer(Served(certificates->Good(), false, /*reuse=*/true));
  peer.WriteFile("down.bin", Pattern(200000));
  for (bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resumed" : "not resumed");
    TNetFTP ftp;
    Setup(ftp, peer.Port(), utUseRequireTLS);
    ftp.ResumeDataSessions = resume;
    ftp.OpenConnection();
    ftp.SetTransferType(ftBinary);
    const std::function<void()> transfers[] = {
        [&] {
          TNetMemoryStream in;
          ftp.DownloadStream("down.bin", in);
          EXPECT_EQ(in.Size(), 200000);
        },
        [&] {
          TNetMemoryStream out;
          const std::string bytes = Pattern(300000);
          out.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
          ftp.UploadStream(out, "up.bin");
          EXPECT_EQ(peer.ReadFile("up.bin").size(), bytes.size());
        },
    };
    for (const auto& transfer : transfers) {
      if (resume) {
        transfer();
        continue;
      }
      try {
        transfer();
        ADD_FAILURE() << "transferred";
      } catch (const ENetReplyRFCError& e) {
        EXPECT_EQ(e.ReplyCode(), 522);
        EXPECT_EQ(std::string(e.what()).rfind("SSL connection failed: session reuse required", 0), 0u) << e.what();
      }
    }
    ftp.CloseConnection();
  }
}

// A server that drops both connections in the middle of a protected upload:
// the upload fails with an error (under the signal's default action, which
// would end the program on a write to a closed socket without MSG_NOSIGNAL).
TEST_F(FtpTlsTest, UploadToAServerThatDropsTheConnectionFails) {
  struct sigaction defaultAction {
  }, saved{};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaultAction, &saved);
  FtpPeerOptions options = Served(certificates->Good());
  options.dropUploadAfter = 256 * 1024;
  FtpPeer peer(options);
  TNetFTP ftp;
  Setup(ftp, peer.Port(), utUseRequireTLS);
  ftp.OpenConnection();
  ftp.SetTransferType(ftBinary);
  TNetMemoryStream out;
  const std::string bytes = Pattern(16 * 1024 * 1024);
  out.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_THROW(ftp.UploadStream(out, "up.bin"), ENetException);
  EXPECT_LT(peer.ReadFile("up.bin").size(), std::size_t{16} << 20);
  sigaction(SIGPIPE, &saved, nullptr);
}

// The client keeps its I/O handler between connections: one made for a
// plain connection must not stand in the way when TLS is chosen later.
TEST_F(FtpTlsTest, AClientThatConnectedPlainCanBeSwitchedToTLS) {
  FtpPeer peer(Served(certificates->Good()));
  TNetFTP ftp;
  Setup(ftp, peer.Port(), utNoTLSSupport);
  ftp.OpenConnection();
  EXPECT_FALSE(ftp.TLSActive());
  ftp.CloseConnection();
  ftp.SetUseTLS(utUseRequireTLS);
  ftp.OpenConnection();
  EXPECT_TRUE(ftp.TLSActive());
  EXPECT_TRUE(ftp.DataProtected());
  ftp.CloseConnection();
}

TEST_F(FtpTlsTest, UnderTLSRequiredNoAnswerToAuthTLSButTheGoAheadLetsTheUserNameOrPasswordGoPlain) {
  // Odd answers included: a 2xx that is not 234 is no go-ahead either.
  for (const char* answer : {"502 Not here", "200 Fine, go on", "334 Continue", "534 Policy"}) {
    SCOPED_TRACE(answer);
    ScriptServer server(std::string(R"(
      > 220 Ready
      < AUTH TLS
      > )") + answer + R"(
      <eof
    )");
    TNetFTP ftp;
    Setup(ftp, server.Port(), utUseRequireTLS);
    ftp.SetReadTimeout(3000);
    EXPECT_THROW(ftp.OpenConnection(), ENetTLSNotAvailable);
    ASSERT_TRUE(test::ScriptRanClean(server));
    EXPECT_EQ(server.Received().find("USER"), std::string::npos) << server.Received();
    EXPECT_EQ(server.Received().find("PASS"), std::string::npos) << server.Received();
  }
}

// A server that takes AUTH TLS but refuses "PROT P" would get the files in
// plain text over its data connections: "TLS when offered" accepts that (the
// caller can tell by DataProtected), "TLS required" never.
TEST_F(FtpTlsTest, RefusedProtectedDataConnectionsEndTheConnectionWhenTLSIsRequired) {
  FtpPeerOptions options = Served(certificates->Good());
  options.refuseProtection = true;
  FtpPeer peer(options);
  const std::string bytes = Pattern(100000);
  struct Case {
    const char* name;
    TNetUseTLS mode;
    bool plainDataAllowed;
  } cases[] = {
      {"TLS when offered", utUseExplicitTLS, true},
      {"TLS required", utUseRequireTLS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNetFTP ftp;
    Setup(ftp, peer.Port(), c.mode);
    const std::string name = c.plainDataAllowed ? "offered.bin" : "required.bin";
    try {
      ftp.OpenConnection();
      EXPECT_TRUE(ftp.TLSActive());
      EXPECT_FALSE(ftp.DataProtected());
      ftp.SetTransferType(ftBinary);
      TNetMemoryStream out;
      out.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
      ftp.UploadStream(out, name);
      ftp.CloseConnection();
      EXPECT_TRUE(c.plainDataAllowed) << "connected";
    } catch (const ENetTLSNotAvailable& e) {
      EXPECT_FALSE(c.plainDataAllowed) << e.what();
      EXPECT_EQ(std::string(e.what()),
                "The server refuses encrypted data connections: \"534 Protected data connections are not allowed.\".");
      EXPECT_FALSE(ftp.IsConnected());
    }
    EXPECT_EQ(std::filesystem::exists(peer.Root() + name), c.plainDataAllowed);
  }
}

// A server that breaks the handshake, after AUTH TLS or from the first byte:
// the connection fails with what happened, and nothing (the login least of
// all) goes over it in plain text, not even when TLS is only welcome.
TEST(FtpTlsHandshakeFaults, EachWayAServerBreaksTheHandshakeEndsTheConnectionNamingIt) {
  struct Mode {
    const char* name;
    TNetUseTLS mode;
    const char* before;  // script steps before the handshake
  } modes[] = {
      {"AUTH TLS", utUseExplicitTLS, "> 220 Ready\n< AUTH TLS\n> 234 Go ahead\n"},
      {"implicit", utUseImplicitTLS, ""},
  };
  for (const Mode& m : modes) {
    for (const test::HandshakeFault& fault : test::HandshakeFaults()) {
      SCOPED_TRACE(std::string(m.name) + ", " + fault.name);
      ScriptServer server(std::string(m.before) + fault.steps);
      TNetFTP ftp;
      ftp.SetHost("127.0.0.1");
      ftp.SetUseTLS(m.mode);
      ftp.SetPort(server.Port());
      ftp.Username = "u";
      ftp.Password = "p";
      ftp.SetReadTimeout(3000);
      try {
        ftp.OpenConnection();
        ADD_FAILURE() << "connected";
      } catch (const ENetTLSError& e) {
        EXPECT_EQ(std::string(e.what()), test::HandshakeFailure(fault));
      }
      EXPECT_FALSE(ftp.IsConnected());
      ASSERT_TRUE(test::ScriptRanClean(server));
      EXPECT_EQ(server.Received().find("USER"), std::string::npos);
      EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ridola
