/*
 * Assembles a message's header block. BuildHeaders settles the encoding, the transfer encodings of
 * the parts, the MIME boundary and the content type. It then picks the header charset from the
 * locale and writes each field into a copy of the stored headers through SetValue, so an empty
 * value removes a field and a field already there is replaced. CountParts must run before the part
 * counts are read.
 */
#include "mail/message.h"

#include "common/text.h"
#include "common/text_encoding.h"
#include "mail/mail_date.h"
#include "mail/mail_errors.h"
#include "platform/regional_settings.h"

namespace ridola {
namespace {

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options)
    if (SameTextAscii(value, option)) return true;
  return false;
}

}  // namespace

// The default constructor always throws; descendants such as TNetText build the base through the
// Descendant tag constructor.
TNetMessagePart::TNetMessagePart() { throw ENetCanNotCreateMessagePart(); }

TNetText::TNetText(std::vector<std::string> lines) : TNetMessagePart(Descendant{}), Body(std::move(lines)) {}

TNetText& TNetText::Create(TNetMessageParts& parts, std::vector<std::string> lines) {
  return parts.Add<TNetText>(std::move(lines));
}

std::string TNetText::ContentDisposition() const {
  const std::string value = TNetMessagePart::ContentDisposition();
  // Only the disposition type before the first ";" is kept; its parameters are dropped.
  return value.substr(0, value.find(';'));
}

TNetMessagePart& TNetMessageParts::Add(std::unique_ptr<TNetMessagePart> part) {
  FItems.push_back(std::move(part));
  return *FItems.back();
}

void TNetMessageParts::CountParts() {
  FTextPartCount = FAttachmentCount = 0;
  for (const auto& part : FItems) {
    if (dynamic_cast<const TNetText*>(part.get()) != nullptr) ++FTextPartCount;
  }
}

void TNetMessage::SetUseNowForDate(bool value) {
  // A zero date means the current time is taken when headers are built; turning this off fixes the
  // date now if none was set.
  if (value)
    FDate = 0;
  else if (FDate == 0)
    FDate = Now();
}

void TNetMessage::SetEncoding(TNetMessageEncoding value) {
  FEncoding = value;
  AttachmentEncoding = value == meMIME ? "MIME" : "UUE";
}

TNetEMailAddressItem& TNetMessage::From() {
  // From creates an empty first sender when the list is empty.
  if (FromList.Count() == 0) FromList.Add();
  return FromList[0];
}

void TNetMessage::SetFrom(const TNetEMailAddressItem& item) {
  TNetEMailAddressItem& from = From();
  from.Address = item.Address;
  from.Name = item.Name;
}

bool TNetMessage::IsBodyBlank() const {
  for (const std::string& line : Body)
    for (char c : line)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

void TNetMessage::BuildHeaders() {
  Parts.CountParts();
  // A message left on meDefault becomes MIME when it has parts and plain text otherwise.
  if (FEncoding == meDefault) SetEncoding(Parts.Count() > 0 ? meMIME : mePlainText);
  for (std::size_t i = 0; i < Parts.Count(); ++i) {
    std::string& transfer = Parts[i].ContentTransfer;
    if (transfer.empty()) continue;
    if (FEncoding == meMIME) {
      // Under MIME, any transfer encoding outside the listed ones becomes base64; without MIME,
      // anything other than UUE or XXE becomes UUE. An empty transfer encoding is left alone.
      if (!IsOneOf(transfer, {"7bit", "8bit", "binary", "base64", "quoted-printable", "binhex40"})) transfer = "base64";
    } else if (!IsOneOf(transfer, {"UUE", "XXE"})) {
      transfer = "UUE";
    }
  }
  // When there are parts, only an identity encoding may stay at the message level.
  if (Parts.Count() > 0 && !IsOneOf(ContentTransferEncoding, {"7bit", "8bit", "binary"}))
    ContentTransferEncoding.clear();
  if (FEncoding == meMIME) {
    FMIMEBoundary.Clear();
    FMIMEBoundary.Push(GenerateMIMEBoundary(), -1);
    if (ContentType.empty()) {
      if (Parts.AttachmentCount() > 0)
        ContentType = "multipart/mixed";
      else
        ContentType = Parts.TextPartCount() >= 2 ? "multipart/alternative" : "text/plain";
    }
  }

  FHeaderCoding = HeaderCodingForLocale(RegionalLocaleName());
  // The callback may replace the letter and the charset chosen from the locale.
  if (OnInitializeISO) OnInitializeISO(FHeaderCoding.Encoding, FHeaderCoding.CharSet);
  const std::string& letter = FHeaderCoding.Encoding;
  const std::string& charset = FHeaderCoding.CharSet;

  // Fields are written into a copy, so FHeaders itself never changes; same-named stored fields are
  // replaced.
  FLastGeneratedHeaders = FHeaders;
  TNetHeaderList& h = FLastGeneratedHeaders;
  // A blank body with exactly one MIME part lets that part's own content fields serve as the
  // message's.
  FSinglePart = FEncoding == meMIME && Parts.Count() == 1 && IsBodyBlank();

  // Values taken from properties lose any line break: it would end the field
  // and let the value inject header lines of its own.
  auto raw = [](std::string_view value) { return WithoutLineBreaks(value); };

  h.SetValue("From", FormatAddressList(FromList, letter, charset, true));
  h.SetValue("Subject", EncodeHeaderText(Subject, "", letter, charset));
  h.SetValue("To", FormatAddressList(Recipients, letter, charset, false));
  h.SetValue("Cc", FormatAddressList(CCList, letter, charset, false));
  h.SetValue("Bcc", BccInHeader ? FormatAddressList(BccList, letter, charset, false) : "");
  std::string groups;
  // Newsgroups are joined by commas with no blanks; an empty list removes the field.
  for (std::size_t i = 0; i < NewsGroups.size(); ++i) groups += (i > 0 ? "," : "") + raw(NewsGroups[i]);
  h.SetValue("Newsgroups", groups);

  if (FEncoding != meMIME) {
    h.SetValue("Content-Transfer-Encoding", raw(ContentTransferEncoding));
    h.SetValue("Content-Type", raw(ContentType));
  } else if (FSinglePart) {
    // The part's own content fields complete the header block.
    h.SetValue("MIME-Version", "1.0");
    h.SetValue("Content-Type", "");
    h.SetValue("Content-Transfer-Encoding", "");
    h.SetValue("Content-Disposition", "");
  } else {
    std::string type = raw(ContentType);
    if (!CharSet.empty()) type += ";\r\n\tcharset=\"" + raw(CharSet) + "\"";
    h.SetValue("Content-Type", type);
    if (Parts.Count() > 0) {
      // GetValue joins the folded charset line with a space, and the boundary is appended before
      // the value is folded again.
      h.SetValue("Content-Type", h.GetValue("Content-Type") + "; boundary=\"" + FMIMEBoundary.Boundary() + "\"");
    }
    h.SetValue("MIME-Version", "1.0");
    h.SetValue("Content-Transfer-Encoding", raw(ContentTransferEncoding));
  }

  h.SetValue("Sender", Sender.Text());
  h.SetValue("Reply-To", FormatAddressList(ReplyTo, letter, charset, false));
  h.SetValue("Organization", EncodeHeaderText(Organization, "", letter, charset));
  h.SetValue("Disposition-Notification-To", FormatAddressItem(ReceiptRecipient, letter, charset, false));
  h.SetValue("References", raw(References));
  h.SetValue("Date", FormatMailDate(FDate == 0 ? Now() : FDate));
  if (Priority == mpNormal)
    h.SetValue("X-Priority", "");
  else
    h.SetValue("X-Priority", std::to_string(static_cast<int>(Priority) + 1));
  // Extra lines are appended as they are, after the generated fields, and are not merged with
  // fields of the same name.
  for (const std::string& line : ExtraHeaders.Lines()) h.Add(line);

  std::string inReplyTo = raw(InReplyTo);
  if (!inReplyTo.empty()) {
    // A given reference is wrapped in angle brackets when they are missing; otherwise a Message-ID
    // header is copied, if there is one.
    if (inReplyTo.front() != '<') inReplyTo.insert(0, "<");
    if (inReplyTo.back() != '>') inReplyTo += '>';
  } else if (h.Contains("Message-ID")) {
    inReplyTo = h.GetValue("Message-ID");
  }
  h.SetValue("In-Reply-To", inReplyTo);
}

}  // namespace ridola
