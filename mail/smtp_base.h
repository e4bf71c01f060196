#pragma once
// The SMTP dialogue without login: greeting (EHLO/HELO), the mail
// transaction (plain or pipelined) and QUIT.
#include <cstdint>
#include <functional>
#include <string>

#include "mail/message_client.h"
#include "mail/smtp_reply.h"

namespace ridola {

class TNetSMTPBase : public TNetMessageClient {
 public:
  // How long a reply may keep us waiting: a server that stops answering
  // must not freeze the program.
  static constexpr int32_t kDefaultReadTimeout = 60000;

  TNetSMTPBase();
  ~TNetSMTPBase() override;

  std::string MailAgent;  // "X-Mailer" value; empty: no such header
  std::string HeloName;   // empty: the local host name
  bool UseEhlo() const { return FUseEhlo; }
  virtual void SetUseEhlo(bool value);
  bool PipeLine() const { return FPipeLine; }
  void SetPipeLine(bool value);
  void SetUseTLS(TNetUseTLS value) override;

  // Asked whether to go on after a refused recipient.
  std::function<void(TNetComponent* Sender, const std::string& AAddress, int16_t ACode, const std::string& AText,
                     bool& VContinue)>
      OnFailedRecipient;

  // Commands go through the connection's dialog; besides the errors named,
  // each raises the connection's socket, read and write time-out errors.
  //
  // Sends to every address of Recipients, CCList and BccList, in that order.
  virtual void Send(TNetMessage& message);
  // Authenticate, then RSET, MAIL FROM:<sender> (250 expected), RCPT
  // TO:<address> for each recipient (250 or 251; OnFailedRecipient decides
  // whether a refusal ends it), DATA (354), the message and "." (250). With
  // PipeLine on and PIPELINING among the capabilities, everything up to DATA
  // goes in one write and the replies are read after it. Raises
  // ENetSMTPReplyError with the first refusing reply (also when no recipient
  // was accepted), after an RSET whose own failure is not raised.
  virtual void Send(TNetMessage& message, const TNetEMailAddressList& recipients);
  virtual bool Authenticate() { return false; }
  // VRFY name; 250 or 251 expected, else ENetSMTPReplyError. Returns the
  // reply's first line.
  std::string Verify(const std::string& name);
  // EXPN name; 250 or 251 expected, else ENetSMTPReplyError.
  void Expand(const std::string& name);

 protected:
  // EHLO with HeloName or the host name (250 fills Capabilities); refused,
  // or with UseEhlo off, HELO (250 expected, else ENetSMTPReplyError).
  void SendGreeting();
  // QUIT; 221 expected, else ENetSMTPReplyError.
  void NotifyPeerBeforeClose() override;
  // A line break inside a command would start a command of its own.
  void AdjustCommand(std::string& command) override;

 private:
  void PlainTransaction(TNetMessage& message, const std::string& sender, const TNetEMailAddressList& recipients);
  void PipelinedTransaction(TNetMessage& message, const std::string& sender, const TNetEMailAddressList& recipients);
  bool ContinueAfterFailedRecipient(const std::string& address);
  void SendResetQuietly();

  bool FUseEhlo = true;
  bool FPipeLine = false;
};

}  // namespace ridola
