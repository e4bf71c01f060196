// The SMTP client over TLS: STARTTLS and implicit TLS against aiosmtpd with
// certificates made for the test, and scripted servers for the answers to
// STARTTLS a real server does not give.
#include <gtest/gtest.h>

#include "mail/smtp.h"
#include "net/tls_session.h"
#include "tests/support/script_ran_clean.h"
#include "tests/support/script_server.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/tls_handshake_faults.h"
#include "tests/support/tls_test_suite.h"

namespace ridola {
namespace {

using test::ScriptServer;
using test::SmtpPeer;

class SmtpTlsTest : public test::TlsTestSuite {
 protected:
  // The TLS mode is set before the port because changing the mode can reset the port, as
  // OptionCouplings shows for 465. The trust file is the test authority that signed the good
  // certificates.
  static void Setup(TNetSMTP& smtp, uint16_t port, TNetUseTLS mode) {
    smtp.SetHost("127.0.0.1");
    smtp.SetUseTLS(mode);
    smtp.SetPort(port);
    smtp.SetReadTimeout(5000);
    smtp.Username = "backup";
    smtp.Password = "geheim";
    smtp.TLSOptions.TrustFile = certificates->Authority();
  }
  // Sends a short status mail from backup@klant.nl to beheer@klant.nl.
  static void SendMail(TNetSMTP& smtp) {
    TNetMessage m;
    m.From().Address = "backup@klant.nl";
    m.Recipients.Add().Address = "beheer@klant.nl";
    m.Subject = "Back-up";
    m.Body = {"Gelukt."};
    smtp.Send(m);
  }
};

TEST_F(SmtpTlsTest, StatusMailOverStartTLSAndOverImplicitTLSWithTheLoginInsideTLS) {
  for (bool implicit : {false, true}) {
    SCOPED_TRACE(implicit ? "implicit" : "STARTTLS");
    const auto files = certificates->Good();
    SmtpPeer peer("backup", "geheim", files.certificate, files.key, implicit);
    // The STARTTLS peer is used once with Explicit and once with Require, so it must end with two
    // mails; the implicit peer gets one.
    for (TNetUseTLS mode : implicit ? std::vector{utUseImplicitTLS} : std::vector{utUseExplicitTLS, utUseRequireTLS}) {
      TNetSMTP smtp;
      Setup(smtp, peer.Port(), mode);
      EXPECT_FALSE(smtp.Authenticate());  // as the program calls it: no connection yet
      smtp.OpenConnection();
      SendMail(smtp);
      // TLS is active and the login succeeded on the same connection, so AUTH was sent only after
      // the handshake.
      EXPECT_TRUE(smtp.TLSActive());
      EXPECT_TRUE(smtp.Authenticated());
      smtp.CloseConnection();
    }
    ASSERT_TRUE(peer.WaitForMails(implicit ? 1 : 2));
    EXPECT_NE(peer.Mails()[0].data.find("Gelukt."), std::string::npos);
  }
}

// Under Explicit TLS the self-signed certificate is refused after STARTTLS and before AUTH. The
// error names the host and the fingerprint, and the session is closed. Pinning that fingerprint
// lets the same certificate through under Require TLS.
TEST_F(SmtpTlsTest, ASelfSignedCertificateIsRefusedBeforeTheLoginAndAcceptedWhenPinned) {
  const auto files = certificates->SelfSigned();
  SmtpPeer peer("backup", "geheim", files.certificate, files.key);
  {
    TNetSMTP smtp;
    Setup(smtp, peer.Port(), utUseExplicitTLS);
    smtp.OpenConnection();
    try {
      SendMail(smtp);
      ADD_FAILURE() << "sent";
    } catch (const ENetTLSError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The certificate of 127.0.0.1 was refused: it is self-signed and not trusted. "
                "SHA-256 fingerprint: " +
                    files.fingerprint);
    }
    EXPECT_FALSE(smtp.Authenticated());
    EXPECT_FALSE(smtp.IsConnected());
  }
  TNetSMTP smtp;
  Setup(smtp, peer.Port(), utUseRequireTLS);
  smtp.TLSOptions.PinnedFingerprint = files.fingerprint;
  smtp.OpenConnection();
  SendMail(smtp);
  smtp.CloseConnection();
  EXPECT_TRUE(peer.WaitForMails(1));
}

// Under Require TLS, a missing STARTTLS, a 454 and even a 250 to STARTTLS all raise
// ENetTLSNotAvailable. Neither AUTH nor MAIL may reach the server in plain text.
TEST_F(SmtpTlsTest, UnderTLSRequiredNoAnswerButTheGoAheadLetsTheLoginOrTheMailGoPlain) {
  struct Case {
    const char* name;
    const char* capabilities;  // the EHLO reply after its first line, escaped
    const char* answer;        // to STARTTLS; empty: not asked
  } cases[] = {
      {"not offered", "250 AUTH LOGIN", ""},
      {"refused", "250-STARTTLS\\r\\n250 AUTH LOGIN", "454 TLS not available"},
      {"odd 2xx", "250-STARTTLS\\r\\n250 AUTH LOGIN", "250 Sure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = "> 220 Ready\n<~ EHLO\n>raw 250-mail\\r\\n" + std::string(c.capabilities) + "\\r\\n\n";
    if (*c.answer) script += "< STARTTLS\n> " + std::string(c.answer) + "\n";
    script += "<eof\n";
    ScriptServer server(script);
    TNetSMTP smtp;
    Setup(smtp, server.Port(), utUseRequireTLS);
    smtp.OpenConnection();
    EXPECT_THROW(SendMail(smtp), ENetTLSNotAvailable);
    smtp.CloseConnection(false);
    ASSERT_TRUE(test::ScriptRanClean(server));
    EXPECT_EQ(server.Received().find("AUTH"), std::string::npos) << server.Received();
    EXPECT_EQ(server.Received().find("MAIL"), std::string::npos) << server.Received();
  }
}

// Explicit TLS only prefers TLS, so with no STARTTLS offered the login and the mail go in plain
// text.
TEST_F(SmtpTlsTest, AServerWithoutSTARTTLSGetsThePlainMailWhenTLSIsOnlyWelcome) {
  SmtpPeer peer("backup", "geheim");
  TNetSMTP smtp;
  Setup(smtp, peer.Port(), utUseExplicitTLS);
  smtp.OpenConnection();
  SendMail(smtp);
  EXPECT_FALSE(smtp.TLSActive());
  smtp.CloseConnection();
  EXPECT_TRUE(peer.WaitForMails(1));
}

// A server that breaks the handshake, after STARTTLS or from the first
// byte: the mail fails with what happened, and neither the login nor the
// mail goes over the connection in plain text.
TEST(SmtpTlsHandshakeFaults, EachWayAServerBreaksTheHandshakeFailsTheMailNamingIt) {
  struct Mode {
    const char* name;
    TNetUseTLS mode;
    const char* before;  // script steps before the handshake
  } modes[] = {
      {"STARTTLS", utUseExplicitTLS,
       "> 220 Ready\n<~ EHLO\n>raw 250-mail\\r\\n250-STARTTLS\\r\\n250 AUTH LOGIN\\r\\n\n< STARTTLS\n> 220 Go ahead\n"},
      {"implicit", utUseImplicitTLS, ""},
  };
  // Each handshake fault from the support list runs after the STARTTLS go-ahead and again from the
  // first byte under implicit TLS. The raised text must match HandshakeFailure for that fault, the
  // session must be closed, and no AUTH or MAIL may have been received.
  for (const Mode& m : modes) {
    for (const test::HandshakeFault& fault : test::HandshakeFaults()) {
      SCOPED_TRACE(std::string(m.name) + ", " + fault.name);
      ScriptServer server(std::string(m.before) + fault.steps);
      TNetSMTP smtp;
      smtp.SetHost("127.0.0.1");
      smtp.SetUseTLS(m.mode);
      smtp.SetPort(server.Port());
      smtp.SetReadTimeout(3000);
      smtp.Username = "backup";
      smtp.Password = "geheim";
      try {
        smtp.OpenConnection();
        TNetMessage message;
        message.From().Address = "backup@klant.nl";
        message.Recipients.Add().Address = "beheer@klant.nl";
        message.Body = {"Gelukt."};
        smtp.Send(message);
        ADD_FAILURE() << "sent";
      } catch (const ENetTLSError& e) {
        EXPECT_EQ(std::string(e.what()), test::HandshakeFailure(fault));
      }
      EXPECT_FALSE(smtp.IsConnected());
      ASSERT_TRUE(test::ScriptRanClean(server));
      EXPECT_EQ(server.Received().find("AUTH"), std::string::npos);
      EXPECT_EQ(server.Received().find("MAIL"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ridola
