#pragma once
// SMTP replies: the RFC reply form plus the enhanced status code ("2.1.5")
// that may lead each text line, and the error an unaccepted reply raises.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/net_exceptions.h"
#include "net/reply.h"

namespace ridola {

class ENetSMTPReplyInvalidReplyString : public ENetException {
 public:
  ENetSMTPReplyInvalidReplyString() : ENetException("Invalid Reply String.") {}
};

class ENetSMTPReplyInvalidClass : public ENetException {
 public:
  ENetSMTPReplyInvalidClass() : ENetException("Invalid Reply Class.") {}
};

class TNetSMTPEnhancedCode {
 public:
  uint32_t StatusClass() const { return FStatusClass; }
  void SetStatusClass(uint32_t value);  // 2, 4 or 5; else ENetSMTPReplyInvalidClass
  uint32_t Subject = 0;
  uint32_t Details = 0;
  bool Available() const { return FAvailable; }
  void SetAvailable(bool value);  // true resets the numbers to 2.0.0

  // "class.subject.detail"; empty when not available.
  std::string ReplyAsStr() const;
  // Empty: not available. Raises ENetSMTPReplyInvalidReplyString for text
  // that is not an enhanced code.
  void SetReplyAsStr(std::string_view text);
  static bool IsValidReplyCode(std::string_view text);

 private:
  uint32_t FStatusClass = 2;
  bool FAvailable = false;
};

class ENetSMTPReplyError : public ENetReplyRFCError {
 public:
  ENetSMTPReplyError(int32_t replyCode, const TNetSMTPEnhancedCode& enhancedCode, std::string message)
      : ENetReplyRFCError(replyCode, std::move(message)), FEnhancedCode(enhancedCode) {}
  const TNetSMTPEnhancedCode& EnhancedCode() const { return FEnhancedCode; }

 private:
  TNetSMTPEnhancedCode FEnhancedCode;
};

class TNetReplySMTP : public TNetReplyRFC {
 public:
  TNetSMTPEnhancedCode EnhancedCode;

  void AssignFromLines(const std::vector<std::string>& lines) override;
  [[noreturn]] void RaiseAsError() const override;
  void Assign(const TNetReply& other) override;
  std::unique_ptr<TNetReply> Clone() const override { return std::make_unique<TNetReplySMTP>(*this); }
};

}  // namespace ridola
