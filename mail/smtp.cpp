/*
 * Adds login to the SMTP dialogue. OpenConnection reads the 220 greeting and sends EHLO or HELO;
 * Authenticate may switch to TLS first and then logs in as AuthType says, using the mechanisms
 * parsed from the EHLO capabilities. FAuthenticated is cleared on every open and close, so a login
 * happens at most once per connection.
 */
#include "mail/smtp.h"

#include <algorithm>

#include "common/base64.h"
#include "common/text_encoding.h"
#include "mail/quoted_printable.h"

namespace ridola {
namespace {

// The login text as base64 of the low byte of every character.
std::string LoginBase64(const std::string& text) { return Base64Encode(LowByteString(text)); }

}  // namespace

void TNetSMTP::SetUseEhlo(bool value) {
  TNetSMTPBase::SetUseEhlo(value);
  // Turning EHLO off also sets AuthType back to satDefault, whatever it was before.
  if (!value) AuthType = satDefault;
}

void TNetSMTP::OpenConnection() {
  FAuthenticated = false;
  TNetSMTPBase::OpenConnection();
  try {
    ReadReply(220, enc7Bit);
    SendGreeting();
  } catch (...) {
    try {
      CloseConnection(false);
    } catch (...) {
    }
    throw;
  }
}

void TNetSMTP::CloseConnection(bool notifyPeer) {
  try {
    TNetSMTPBase::CloseConnection(notifyPeer);
  } catch (...) {
    // FAuthenticated is cleared whether the close succeeds or throws.
    FAuthenticated = false;
    throw;
  }
  FAuthenticated = false;
}

std::vector<std::string> TNetSMTP::AuthMechanisms() const {
  std::vector<std::string> mechanisms;
  for (const std::string& line : Capabilities) {
    // Only lines of the form "AUTH ..." or "AUTH=..." count. "AUTH PLAIN LOGIN" and "AUTH=LOGIN"
    // together yield {"PLAIN", "LOGIN"}: the names are upper-cased, "=" becomes a separator, and
    // duplicates and empty words are skipped.
    if (line.size() < 5 || !SameTextAscii(line.substr(0, 4), "AUTH") || (line[4] != ' ' && line[4] != '=')) continue;
    std::string rest = AsciiUpper(line.substr(4));
    std::replace(rest.begin(), rest.end(), '=', ' ');
    std::size_t start = 0;
    while (start < rest.size()) {
      std::size_t end = rest.find(' ', start);
      if (end == std::string::npos) end = rest.size();
      const std::string word = rest.substr(start, end - start);
      if (!word.empty() && std::find(mechanisms.begin(), mechanisms.end(), word) == mechanisms.end())
        mechanisms.push_back(word);
      start = end + 1;
    }
  }
  return mechanisms;
}

bool TNetSMTP::TrySASL(TNetSASLMechanism& mechanism) {
  const std::string initial = mechanism.InitialResponse();
  std::string command = "AUTH " + mechanism.ServiceName();
  // The initial response travels base64-encoded on the AUTH line. Each 334 reply carries a
  // challenge in its first text line; the challenge is decoded, or taken raw when it is not valid
  // base64, and the mechanism's answer is sent back in base64.
  if (!initial.empty()) command += " " + Base64Encode(initial);
  int code = SendCommand(command, TNetReplyCodes{334, 235}, enc7Bit);
  while (code == 334) {
    const std::string challenge = LastReply().Text.empty() ? std::string() : LastReply().Text.front();
    std::string decoded;
    try {
      decoded = Base64Decode(challenge);
    } catch (const std::exception&) {
      decoded = challenge;
    }
    code = SendCommand(Base64Encode(mechanism.ContinueAuthenticate(decoded)), TNetReplyCodes{334, 235}, enc7Bit);
  }
  // True only for 235.
  return code == 235;
}

void TNetSMTP::StartTLSWhenWanted() {
  // Before OpenConnection there is no handler yet and nothing to do; a
  // connection already under TLS (implicit, or switched before) stays so.
  if (!TLSSwitchDue()) return;
  // Without STARTTLS among the capabilities, TLSNotAvailable decides what happens, and the switch
  // is not tried.
  if (!HasCapability("STARTTLS")) return TLSNotAvailable("STARTTLS is not among its EHLO capabilities.");
  // Only 220 starts TLS; any other answer, odd ones included, means none.
  const int16_t code = SendCommand("STARTTLS", kAnyReply, enc7Bit);
  if (code != 220) {
    // The reply's first text line is quoted in the report.
    const std::string text = LastReply().Text.empty() ? std::string() : " " + LastReply().Text[0];
    return TLSNotAvailable("STARTTLS was answered \"" + std::to_string(code) + text + "\".");
  }
  StartTLS();
  // What the server said before TLS counts for nothing after it.
  SendGreeting();
}

bool TNetSMTP::Authenticate() {
  // Once logged in, no command is sent again until the connection is reopened.
  if (FAuthenticated) return true;
  StartTLSWhenWanted();
  switch (AuthType) {
    // satNone counts as logged in without sending anything.
    case satNone: FAuthenticated = true; break;
    case satDefault:
      // satDefault uses only AUTH LOGIN, and only when a user name is set and the server offers
      // LOGIN. Otherwise the result is false, with no error.
      if (!Username.empty()) {
        const std::vector<std::string> mechanisms = AuthMechanisms();
        if (std::find(mechanisms.begin(), mechanisms.end(), "LOGIN") != mechanisms.end()) {
          SendCommand("AUTH LOGIN", 334, enc7Bit);
          SendCommand(LoginBase64(Username), 334, enc7Bit);
          SendCommand(LoginBase64(Password), 235, enc7Bit);
          FAuthenticated = true;
        }
      }
      break;
    case satSASL: {
      // Mechanisms are tried in list order. Empty entries and ones the server does not offer are
      // skipped, a failed attempt moves on to the next, and the first success stops the loop.
      if (SASLMechanisms.empty()) throw ENetSASLMechNeeded();
      const std::vector<std::string> offered = AuthMechanisms();
      for (const TNetSASLListEntry& entry : SASLMechanisms) {
        if (!entry.SASL) continue;
        const std::string name = AsciiUpper(entry.SASL->ServiceName());
        if (std::find(offered.begin(), offered.end(), name) == offered.end()) continue;
        if (TrySASL(*entry.SASL)) {
          FAuthenticated = true;
          break;
        }
      }
      break;
    }
  }
  return FAuthenticated;
}

}  // namespace ridola
