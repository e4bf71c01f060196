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

  // Sends to every address of Recipients, CCList and BccList, in that order.
  virtual void Send(TNetMessage& message);
  virtual void Send(TNetMessage& message, const TNetEMailAddressList& recipients);
  virtual bool Authenticate() { return false; }
  std::string Verify(const std::string& name);
  void Expand(const std::string& name);

  TNetReplySMTP& SMTPLastReply() { return static_cast<TNetReplySMTP&>(LastReply()); }

 protected:
  void SendGreeting();
  void NotifyPeerBeforeClose() override;
  // A line break inside a command would start a command of its own.
  void AdjustCommand(std::string& command) override;

 private:
  void PlainTransaction(TNetMessage& message, const std::string& sender, const TNetEMailAddressList& recipients);
  void PipelinedTransaction(TNetMessage& message, const std::string& sender,
                            const TNetEMailAddressList& recipients);
  bool ContinueAfterFailedRecipient(const std::string& address);
  void SendResetQuietly();

  bool FUseEhlo = true;
  bool FPipeLine = false;
};

}  // namespace ridola
