#pragma once
// The in-memory form of an outgoing e-mail: properties, address lists, parts,
// and the header block built from them.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "mail/email_address.h"
#include "mail/header_encoding.h"
#include "mail/header_list.h"
#include "mail/mime_boundary.h"

namespace ridola {

enum TNetMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };
enum TNetMessageEncoding { meDefault, meMIME, mePlainText };

class TNetMessageParts;

// Base of the message parts; only its descendants can be created.
class TNetMessagePart {
 public:
  TNetMessagePart();  // throws ENetCanNotCreateMessagePart
  virtual ~TNetMessagePart() = default;
  TNetMessagePart(const TNetMessagePart&) = delete;
  TNetMessagePart& operator=(const TNetMessagePart&) = delete;

  std::string ContentType;
  std::string ContentTransfer;
  std::string CharSet;
  std::string FileName;
  TNetHeaderList ExtraHeaders;
  int ParentPart = -1;

  // Kept as fields of the part's own header list.
  virtual std::string ContentDisposition() const { return FHeaders.GetValue("Content-Disposition"); }
  void SetContentDisposition(std::string_view value) { FHeaders.SetValue("Content-Disposition", value); }
  std::string ContentID() const { return FHeaders.GetValue("Content-ID"); }
  void SetContentID(std::string_view value) { FHeaders.SetValue("Content-ID", value); }
  std::string ContentDescription() const { return FHeaders.GetValue("Content-Description"); }
  void SetContentDescription(std::string_view value) { FHeaders.SetValue("Content-Description", value); }
  std::string ContentLocation() const { return FHeaders.GetValue("Content-Location"); }
  void SetContentLocation(std::string_view value) { FHeaders.SetValue("Content-Location", value); }
  const TNetHeaderList& Headers() const { return FHeaders; }

 protected:
  struct Descendant {};
  explicit TNetMessagePart(Descendant) {}

 private:
  TNetHeaderList FHeaders;
};

class TNetText : public TNetMessagePart {
 public:
  explicit TNetText(std::vector<std::string> lines = {});
  // Creates the part as the last item of `parts`.
  static TNetText& Create(TNetMessageParts& parts, std::vector<std::string> lines = {});

  std::vector<std::string> Body;
  // Only the disposition type, without parameters.
  std::string ContentDisposition() const override;
};

class TNetMessageParts {
 public:
  TNetMessagePart& Add(std::unique_ptr<TNetMessagePart> part);
  // Creates a part of class T (a TNetMessagePart raises) as the last item.
  template <typename T, typename... Args>
  T& Add(Args&&... args) {
    auto part = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *part;
    Add(std::unique_ptr<TNetMessagePart>(std::move(part)));
    return ref;
  }
  std::size_t Count() const { return FItems.size(); }
  TNetMessagePart& operator[](std::size_t index) { return *FItems.at(index); }
  const TNetMessagePart& operator[](std::size_t index) const { return *FItems.at(index); }
  void Clear() { FItems.clear(); }

  // Recomputed by CountParts() before every header build.
  void CountParts();
  int TextPartCount() const { return FTextPartCount; }
  int AttachmentCount() const { return FAttachmentCount; }
  std::string AttachmentEncoding = "MIME";

 private:
  std::vector<std::unique_ptr<TNetMessagePart>> FItems;
  int FTextPartCount = 0;
  int FAttachmentCount = 0;
};

class TNetMessage {
 public:
  TNetMessage() = default;
  TNetMessage(const TNetMessage&) = delete;
  TNetMessage& operator=(const TNetMessage&) = delete;

  std::vector<std::string> Body;
  std::string ContentType;
  std::string CharSet;
  std::string ContentTransferEncoding;
  std::string ContentDisposition;
  std::string Subject;
  TNetEMailAddressList FromList;
  TNetEMailAddressList Recipients;
  TNetEMailAddressList CCList;
  TNetEMailAddressList BccList;
  TNetEMailAddressList ReplyTo;
  TNetEMailAddressItem Sender;
  TNetEMailAddressItem ReceiptRecipient;
  std::string Organization;
  std::string References;
  std::string InReplyTo;
  std::vector<std::string> NewsGroups;
  TNetMessagePriority Priority = mpNormal;
  std::string AttachmentEncoding = "MIME";
  TNetHeaderList ExtraHeaders;
  bool NoEncode = false;
  bool NoDecode = false;
  bool ConvertPreamble = true;
  std::string AttachmentTempDirectory;
  TNetMessageParts Parts;
  // When true the "Bcc" field is written; blind copies stay out of the
  // headers otherwise.
  bool BccInHeader = false;

  // May change the header encoding letter and charset chosen for a build.
  std::function<void(std::string& headerEncoding, std::string& charSet)> OnInitializeISO;

  // 0 means "now, when the headers are built".
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime value) { FDate = value; }
  bool UseNowForDate() const { return FDate == 0; }
  void SetUseNowForDate(bool value);

  TNetMessageEncoding Encoding() const { return FEncoding; }
  void SetEncoding(TNetMessageEncoding value);

  // The first author; created (empty) when FromList is empty.
  TNetEMailAddressItem& From();
  void SetFrom(const TNetEMailAddressItem& item);

  // The raw header list: the start of every generated header block, and what
  // is sent as it is with NoEncode.
  TNetHeaderList& Headers() { return FHeaders; }
  const TNetHeaderList& LastGeneratedHeaders() const { return FLastGeneratedHeaders; }
  TNetMIMEBoundary& MIMEBoundary() { return FMIMEBoundary; }
  // Set by the last header build.
  bool IsSinglePart() const { return FSinglePart; }
  const THeaderCoding& HeaderCoding() const { return FHeaderCoding; }

  // Fills LastGeneratedHeaders from the message.
  void BuildHeaders();

  // Whether the Body holds nothing but blanks and line breaks.
  bool IsBodyBlank() const;

 private:
  TDateTime FDate = 0;
  TNetMessageEncoding FEncoding = meDefault;
  TNetHeaderList FHeaders;
  TNetHeaderList FLastGeneratedHeaders;
  TNetMIMEBoundary FMIMEBoundary;
  bool FSinglePart = false;
  THeaderCoding FHeaderCoding{"ISO-8859-1", "Q"};
};

}  // namespace ridola
