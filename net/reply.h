#pragma once
// Numbered replies of the RFC text protocols: a code plus text lines, how
// received lines become a reply, and which line ends it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ridola {

class TNetReply {
 public:
  virtual ~TNetReply() = default;

  const std::string& Code() const { return code_; }
  // Validates through IsValidCode ("Reply Code is not valid: %s") and clears
  // the text; setting the current code changes nothing.
  void SetCode(const std::string& code);
  int32_t CodeValue() const;
  std::vector<std::string> Text;

  void Clear();
  bool HasReply() const { return CodeValue() >= 1 || !Text.empty(); }
  // The text lines, each followed by CR LF: the message of a reply error.
  std::string TextWithLineBreaks() const;
  // The wire form, each line followed by CR LF.
  std::string FormattedReply();

  virtual void AssignFromLines(const std::vector<std::string>& lines) = 0;
  virtual const std::vector<std::string>& FormatLines() = 0;
  virtual bool IsFinalLine(const std::string& line) const = 0;
  virtual bool IsValidCode(const std::string& code) const;
  [[noreturn]] virtual void RaiseAsError() const;
  virtual void Assign(const TNetReply& other);
  virtual std::unique_ptr<TNetReply> Clone() const = 0;

 protected:
  std::vector<std::string> formatted_;

 private:
  std::string code_;
};

// The generic rules: the 4th character of a line says whether more follow.
class TNetReplyRFC : public TNetReply {
 public:
  void AssignFromLines(const std::vector<std::string>& lines) override;
  const std::vector<std::string>& FormatLines() override;
  bool IsFinalLine(const std::string& line) const override;
  bool IsValidCode(const std::string& code) const override;
  std::unique_ptr<TNetReply> Clone() const override { return std::make_unique<TNetReplyRFC>(*this); }
};

enum TNetReplyRFCFormat { rfNormal = 0, rfIndentMidLines = 1 };

// FTP replies: text lines without a code may sit between the first and the last.
class TNetReplyFTP : public TNetReplyRFC {
 public:
  TNetReplyRFCFormat ReplyFormat = rfNormal;
  void AssignFromLines(const std::vector<std::string>& lines) override;
  const std::vector<std::string>& FormatLines() override;
  bool IsFinalLine(const std::string& line) const override;
  void Assign(const TNetReply& other) override;
  std::unique_ptr<TNetReply> Clone() const override { return std::make_unique<TNetReplyFTP>(*this); }
};

}  // namespace ridola
