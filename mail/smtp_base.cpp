/*
 * Carries the SMTP dialogue over TNetMessageClient. The EHLO, pipelining and TLS settings pull
 * each other along, and SendGreeting fills Capabilities, which HasCapability reads. Send logs in,
 * tags the message with X-Mailer and runs one mail transaction, plain or pipelined, writing the
 * message after DATA. A reply error in a transaction is followed by a quiet RSET before it is
 * passed on.
 */
#include "mail/smtp_base.h"

#include "common/text.h"
#include "mail/email_address.h"
#include "platform/host_name.h"

namespace ridola {

// Replies are parsed as TNetReplySMTP. Port 25 is the plain port and 465 the implicit-TLS port.
TNetSMTPBase::TNetSMTPBase() : TNetMessageClient([] { return std::make_unique<TNetReplySMTP>(); }) {
  regularProtPort_ = 25;
  implicitTLSProtPort_ = 465;
  SetPort(25);
  SetReadTimeout(kDefaultReadTimeout);
}

TNetSMTPBase::~TNetSMTPBase() {
  try {
    // No QUIT is sent here. Exceptions are swallowed because an exception leaving a destructor
    // would terminate the program.
    TNetTCPConnection::CloseConnection(false);
  } catch (...) {
    // closing without QUIT only releases the socket
  }
}

void TNetSMTPBase::SetUseEhlo(bool value) {
  FUseEhlo = value;
  // Explicit or required TLS needs STARTTLS from the EHLO capabilities, so turning EHLO off
  // switches TLS off as well, together with pipelining.
  if (!value) {
    if (UseTLS() == utUseRequireTLS || UseTLS() == utUseExplicitTLS) {
      TNetMessageClient::SetUseTLS(utNoTLSSupport);
      FPipeLine = false;
    }
  }
}

void TNetSMTPBase::SetPipeLine(bool value) {
  FPipeLine = value;
  // Pipelining and explicit TLS both depend on EHLO, so each of them turns it on.
  if (value) FUseEhlo = true;
}

void TNetSMTPBase::SetUseTLS(TNetUseTLS value) {
  TNetMessageClient::SetUseTLS(value);
  if (value == utUseRequireTLS || value == utUseExplicitTLS) FUseEhlo = true;
}

void TNetSMTPBase::AdjustCommand(std::string& command) { command = WithoutLineBreaks(command); }

void TNetSMTPBase::SendGreeting() {
  // The list is cleared first, so capabilities from before TLS, or from an EHLO that failed, do
  // not linger.
  Capabilities.clear();
  const std::string name = HeloName.empty() ? LocalHostName() : HeloName;
  // Any reply other than 250 to EHLO falls back to HELO, which must get 250.
  if (FUseEhlo && SendCommand("EHLO " + name, kAnyReply, enc7Bit) == 250) {
    Capabilities = LastReply().Text;
    if (!Capabilities.empty()) Capabilities.erase(Capabilities.begin());  // the server's greeting text
    return;
  }
  SendCommand("HELO " + name, 250, enc7Bit);
}

void TNetSMTPBase::NotifyPeerBeforeClose() { SendCommand("QUIT", 221, enc7Bit); }

void TNetSMTPBase::Send(TNetMessage& message) {
  // Bcc addresses join the envelope recipients, while the header keeps them out unless BccInHeader
  // is set.
  TNetEMailAddressList all;
  all.AddItems(&message.Recipients);
  all.AddItems(&message.CCList);
  all.AddItems(&message.BccList);
  Send(message, all);
}

void TNetSMTPBase::Send(TNetMessage& message, const TNetEMailAddressList& recipients) {
  // Any STARTTLS and login happen before the transaction, and nothing is repeated once logged in.
  Authenticate();
  message.ExtraHeaders.SetValue("X-Mailer", WithoutLineBreaks(MailAgent));
  // From() creates an empty author when FromList is empty, so the envelope sender can be an empty
  // address.
  const std::string sender = message.From().Address;
  if (FPipeLine && HasCapability("PIPELINING"))
    PipelinedTransaction(message, sender, recipients);
  else
    PlainTransaction(message, sender, recipients);
}

bool TNetSMTPBase::ContinueAfterFailedRecipient(const std::string& address) {
  // Without a handler, any refused recipient stops the transaction. The handler receives the code
  // and the first text line, and it stops the transaction by clearing goOn.
  if (!OnFailedRecipient) return false;
  bool goOn = true;
  const std::string text = LastReply().Text.empty() ? std::string() : LastReply().Text.front();
  OnFailedRecipient(this, address, static_cast<int16_t>(LastReply().CodeValue()), text, goOn);
  return goOn;
}

void TNetSMTPBase::SendResetQuietly() {
  // The reply error that led here is what the caller must see, not a
  // failure of the reset after it.
  try {
    SendCommand("RSET", kAnyReply, enc7Bit);
  } catch (const ENetException&) {
  }
}

void TNetSMTPBase::PlainTransaction(TNetMessage& message, const std::string& sender,
                                    const TNetEMailAddressList& recipients) {
  // The RSET reply is not checked; it only clears any transaction left open.
  SendCommand("RSET", kAnyReply, enc7Bit);
  try {
    SendCommand("MAIL FROM: <" + sender + ">", 250, enc7Bit);
    // With no recipients the transaction goes straight to DATA. Otherwise, a stop or zero accepted
    // recipients fails through FailWithLastReply, which runs right after the last RCPT reply read.
    if (recipients.Count() > 0) {
      std::size_t accepted = 0;
      bool stopped = false;
      for (std::size_t i = 0; i < recipients.Count(); ++i) {
        const int16_t code = SendCommand("RCPT TO:<" + recipients[i].Address + ">", kAnyReply, enc7Bit);
        if (code == 250 || code == 251) {
          ++accepted;
        } else if (!ContinueAfterFailedRecipient(recipients[i].Address)) {
          stopped = true;
          break;
        }
      }
      if (stopped || accepted == 0) FailWithLastReply();
    }
    SendCommand("DATA", 354, enc7Bit);
    WriteMessage(message);
    // The "." ends the data and must get 250.
    SendCommand(".", 250, enc7Bit);
  } catch (const ENetSMTPReplyError&) {
    SendResetQuietly();
    throw;
  }
}

void TNetSMTPBase::PipelinedTransaction(TNetMessage& message, const std::string& sender,
                                        const TNetEMailAddressList& recipients) {
  // Everything up to DATA goes out in one batch. The replies are then read back in the same order:
  // RSET, MAIL, one per recipient, and DATA.
  std::vector<std::string> commands = {"RSET", "MAIL FROM: <" + sender + ">"};
  for (std::size_t i = 0; i < recipients.Count(); ++i) commands.push_back("RCPT TO:<" + recipients[i].Address + ">");
  commands.push_back("DATA");
  SendPipelined(std::move(commands), enc7Bit);

  std::unique_ptr<TNetReply> failed;
  // Reads the next reply (after sending `command`, when given) and remembers
  // the first one that does not fit.
  auto expect = [&](std::initializer_list<int> codes, const char* command = nullptr) {
    const int code = command ? SendCommand(command, kAnyReply, enc7Bit) : ReadReply(kAnyReply, enc7Bit);
    for (int allowed : codes)
      if (code == allowed) return true;
    // Only the first mismatching reply is kept, but every later reply is still read, so replies
    // stay matched with their commands.
    if (!failed) failed = LastReply().Clone();
    return false;
  };
  expect({250});
  expect({250});
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < recipients.Count(); ++i) {
    const int code = ReadReply(kAnyReply, enc7Bit);
    if (code == 250 || code == 251) {
      ++accepted;
    } else if (!ContinueAfterFailedRecipient(recipients[i].Address) && !failed) {
      failed = LastReply().Clone();
    }
  }
  // The message is written whenever DATA gets 354, even if an earlier reply was recorded as a
  // failure; that error is raised after the data has ended.
  if (expect({354})) {
    WriteMessage(message);
    expect({250}, ".");
  }
  // With recipients but none accepted, the recorded failure is replaced by the reply read last.
  if (recipients.Count() > 0 && accepted == 0) failed = LastReply().Clone();
  if (failed) {
    SendResetQuietly();
    failed->RaiseAsError();
  }
}

std::string TNetSMTPBase::Verify(const std::string& name) {
  // The result is the first text line of the 250 or 251 reply.
  SendCommand("VRFY " + name, TNetReplyCodes{250, 251}, enc7Bit);
  return LastReply().Text.empty() ? std::string() : LastReply().Text.front();
}

void TNetSMTPBase::Expand(const std::string& name) { SendCommand("EXPN " + name, TNetReplyCodes{250, 251}, enc7Bit); }

}  // namespace ridola
