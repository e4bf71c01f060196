#pragma once
// The SMTP client the program uses: the SMTP dialogue plus login.
#include <memory>
#include <string>
#include <vector>

#include "mail/smtp_base.h"

namespace ridola {

enum TNetSMTPAuthenticationType { satNone, satDefault, satSASL };

class ENetSASLMechNeeded : public ENetException {
 public:
  ENetSASLMechNeeded() : ENetException("Need SASL mechanisms to login with it!!") {}
};

// A SASL mechanism: its name and the responses it gives.
class TNetSASLMechanism {
 public:
  virtual ~TNetSASLMechanism() = default;
  virtual std::string ServiceName() const = 0;  // e.g. "LOGIN"
  // Text sent with the AUTH command (empty: none).
  virtual std::string InitialResponse() { return std::string(); }
  // The answer to one decoded server challenge.
  virtual std::string ContinueAuthenticate(const std::string& challenge) = 0;
};

struct TNetSASLListEntry {
  std::shared_ptr<TNetSASLMechanism> SASL;
};

class TNetSMTP : public TNetSMTPBase {
 public:
  TNetSMTP() = default;

  std::string Username;
  std::string Password;
  TNetSMTPAuthenticationType AuthType = satDefault;
  std::vector<TNetSASLListEntry> SASLMechanisms;

  void SetUseEhlo(bool value) override;
  bool Authenticated() const { return FAuthenticated; }

  // Connects, reads the greeting (220 expected) and sends EHLO (or HELO);
  // a failure closes the connection without QUIT. Raises
  // ENetSMTPReplyError for a refusal and the connection's errors.
  void OpenConnection() override;
  // Sends QUIT (when notifyPeer and connected; 221 expected, else
  // ENetSMTPReplyError after the close) and closes.
  void CloseConnection(bool notifyPeer = true) override;
  // STARTTLS (220 expected, then EHLO again) when UseTLS asks for it, then
  // logs in as AuthType says: AUTH LOGIN with user name and password (334,
  // 334, 235) or the SASL mechanisms both sides know. True when logged in.
  // Raises ENetSMTPReplyError for a refusal, ENetTLSNotAvailable,
  // ENetTLSIOHandlerRequired, ENetSASLMechNeeded for satSASL without
  // mechanisms, and the connection's errors.
  bool Authenticate() override;

 private:
  // STARTTLS after EHLO (then EHLO again) when UseTLS asks for it.
  void StartTLSWhenWanted();
  std::vector<std::string> AuthMechanisms() const;
  bool TrySASL(TNetSASLMechanism& mechanism);

  bool FAuthenticated = false;
};

}  // namespace ridola
