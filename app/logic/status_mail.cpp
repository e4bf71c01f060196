#include "app/logic/status_mail.h"

#include <algorithm>
#include <cmath>

#include "app/logic/datacenter.h"
#include "common/text_encoding.h"
#include "mail/message.h"
#include "mail/smtp.h"

namespace ridola {

namespace {

const char* const kDisclaimerStart = "<BR><SMALL>** DISCLAIMER **<BR>";
const char* const kDisclaimer1 =
    "De inhoud van dit bericht en de eventueel daarbij behorende bijlagen zijn persoonlijk "
    "gericht aan en derhalve uitsluitend bestemd voor de geadresseerde. Zij kunnen gegevens "
    "met betrekking tot een derde bevatten. ";
const char* const kDisclaimer2 =
    "De ontvanger die niet de geadresseerde is, noch bevoegd is dit bericht namens "
    "geadresseerde te ontvangen, wordt verzocht de afzender onmiddellijk op de hoogte te "
    "stellen van de ontvangst. ";
const char* const kDisclaimer3 =
    "Elk gebruik van de inhoud van dit bericht en/of van de daarbij behorende bijlagen door "
    "een ander dan de geadresseerde is onrechtmatig jegens afzender respectievelijk de "
    "hiervoor bedoelde derde.<BR>";
const char* const kSmallEnd = "</SMALL><BR><BR>";

}  // namespace

std::string MaskPassword(std::string_view password) {
  const std::u32string points = Utf8ToCodePoints(password);
  return CodePointsToUtf8(std::u32string_view(points).substr(0, 2)) + "*****";
}

std::string StatusReportHtml(const TStatusReport& r) {
  std::string html;
  html += "Beste Kovat Ridola gebruiker,<BR><BR>";
  html += "Er werd een back-up gemaakt van de Kovat Ridola database.<BR><BR>";
  html +=
      "Wij adviseren altijd uw back-up extra veilig te stellen door een kopie te maken van het "
      "bestand op een USB disk of door een kopie op een DVD te branden.<BR><BR>";
  html += "Met vriendelijke groet,<BR><BR>";
  html += "Kovat Ridola helpdesk<BR><BR><BR>";
  html += "-- Kovat Ridola back-up gegevens ---<BR><BR>";
  html += "Database back-up: " + r.backupBestand + "<BR>";
  html += "Back-up locatie: " + r.backupLocatie + "<BR>";
  if (r.actiesNa == 1) {
    html += "Datacenter: " + r.dataCenterFTP + "<BR>";
    html += "Locatie: " + r.ftpDir + "<BR>";
    html += "Inlognaam: " + r.dataCenterInlognaam + "<BR>";
    html += "Wachtwoord: " + MaskPassword(r.dataCenterPaswoord) + "<BR>";
  }
  if (r.actiesNa == 2) html += "Kluis: " + r.bestemmingsMap + "<BR>";
  html += "Tijdstip: " + r.tijdstip + "<BR><BR><BR>";
  html += "Status back-up: " + r.status + "<BR><BR>";
  html += kDisclaimerStart;
  html += kDisclaimer1;
  html += kDisclaimer2;
  html += kDisclaimer3;
  html += "<BR>";
  html +=
      "Als gebruiker van de Kovat Ridola Backup diensten blijft u zelf verantwoordelijk voor "
      "het extra veilig stellen van uw gegevens. Deze dienst werd uitgevoerd onder bescherming "
      "van onze Algemene Voorwaarden en Licentieovereenkomst.<BR><BR>";
  html += kSmallEnd;
  if (r.proof) {
    const TProofReport& p = *r.proof;
    html += "-- Controle van de back-up ---<BR><BR>";
    html += std::string("Back-up gecontroleerd door de SQL server: ") +
            (p.backupVerified ? "ja (RESTORE VERIFYONLY WITH CHECKSUM)" : "nee") + "<BR>";
    if (p.seal) {
      const TSealReport& seal = *p.seal;
      if (seal.compressed)
        html += "Gecomprimeerd: zstd, " + SizesBeforeAfter(seal.plainSize, seal.encodedSize) + "<BR>";
      else if (seal.compressedByServer)
        html += "Gecomprimeerd: door SQL Server (zstd overgeslagen)<BR>";
      if (seal.encrypted) {
        std::string voor = "wachtwoordzin";
        if (!seal.recipients.empty()) voor = seal.recipients.size() == 1 ? "sleutel " : "sleutels ";
        for (std::size_t i = 0; i < seal.recipients.size(); ++i) voor += (i > 0 ? ", " : "") + seal.recipients[i];
        html += "Versleuteld: age, " + voor + "<BR>";
      }
      if (!seal.encodedSha256.empty()) {
        html += "Bestand: " + seal.file + ", SHA-256 " + seal.encodedSha256 + "<BR>";
        html += "Geopend ter controle: gelijk aan de back-up (SHA-256 " + seal.plainSha256 + ")<BR>";
      }
    }
    if (p.uploaded) {
      html += "Grootte op de server: " + std::to_string(p.remoteSize) + " bytes<BR>";
      html += "Hash: " + p.hashAlgorithm + " " + p.hash + "<BR>";
      html += "Vergeleken door: " + p.comparedBy + "<BR>";
      html += "Hervatte pogingen: " + std::to_string(p.resumed) + "<BR>";
    }
    html += "<BR>";
  }
  if (r.uploadVersleuteld.has_value())
    html += std::string("Upload versleuteld: ") +
            (*r.uploadVersleuteld ? "ja (" + r.uploadBeveiliging + ")" : std::string("nee")) + "<BR><BR>";
  return html;
}

std::string SizesBeforeAfter(std::int64_t before, std::int64_t after) {
  struct Unit {
    double size;
    const char* name;
  };
  static const Unit kUnits[] = {{1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}};
  const std::int64_t larger = std::max(before, after);
  for (const Unit& unit : kUnits) {
    if (static_cast<double>(larger) < unit.size) continue;
    // In tenths by integers: the C library's number formats follow the
    // user's locale.
    auto shown = [&](std::int64_t bytes) {
      const auto tenths = static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) * 10 / unit.size));
      return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " " + unit.name;
    };
    return shown(before) + " &rarr; " + shown(after);
  }
  return std::to_string(before) + " bytes &rarr; " + std::to_string(after) + " bytes";
}

std::vector<std::string> TestMailLines() {
  return {"Testbericht van Kovat Ridola Backup Online<br>",
          kDisclaimerStart,
          kDisclaimer1,
          kDisclaimer2,
          kDisclaimer3,
          kSmallEnd};
}

namespace {

bool Deliver(const TMailSettings& settings, const TMailSession& session, TNetMessage& message) {
  TNetSMTP smtp;
  smtp.SetUseTLS(settings.useTLS);
  smtp.TLSOptions.PinnedFingerprint = settings.vingerafdruk;
  smtp.TLSOptions.TrustFile = session.trustFile;
  // "host" or "host:port", as the datacenter's server field.
  const THostPort address = SplitHostPort(settings.server, session.port);
  smtp.SetHost(address.host);
  smtp.SetPort(address.port);
  if (session.readTimeoutMs > 0) smtp.SetReadTimeout(session.readTimeoutMs);
  smtp.MailAgent = "Ridola";
  try {
    if (settings.inloggen) {
      smtp.Username = settings.inlognaam;
      smtp.Password = settings.paswoord;
      smtp.Authenticate();  // before the connection: the login happens in Send
    }
    smtp.OpenConnection();
    smtp.Send(message);
    const bool encrypted = smtp.TLSActive();
    smtp.CloseConnection();
    return encrypted;
  } catch (...) {
    // Whatever failed, the connection goes without another word to the server.
    try {
      smtp.CloseConnection(false);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

void BuildStatusMail(TNetMessage& message, const TMailSettings& settings, const std::string& html, TDateTime date) {
  // The report is one line of some 2,000 characters, more than the 998 a mail
  // server accepts. As the one quoted-printable part of a MIME message it goes
  // out in short lines with soft breaks, and the reader gets the same text.
  message.ContentType = "text/html";
  TNetText::Create(message.Parts, {html}).ContentType = "text/html";
  message.Subject = "Back-up Kovat Ridola Business Suite";
  message.SetDate(date);
  message.From().SetText(settings.postmaster);
  message.From().Name = "Kovat Ridola Backup Manager";
  message.Recipients.SetAddressText(settings.ontvangers);
  message.BccList.SetAddressText(settings.ontvangerBCC);
}

void BuildTestMail(TNetMessage& message, const TMailSettings& settings) {
  message.FromList.SetAddressText(settings.postmaster);
  message.Subject = "Kovat Ridola Backup Online";
  message.Recipients.SetAddressText(settings.ontvangers);
  message.BccList.SetAddressText(settings.ontvangerBCC);
  message.ContentType = "multipart/mixed";
  TNetText::Create(message.Parts, TestMailLines()).ContentType = "text/html";
}

bool SendStatusMail(const TMailSettings& settings, const TMailSession& session, const std::string& html,
                    TDateTime date) {
  TNetMessage message;
  BuildStatusMail(message, settings, html, date);
  return Deliver(settings, session, message);
}

bool SendTestMail(const TMailSettings& settings, const TMailSession& session) {
  TNetMessage message;
  BuildTestMail(message, settings);
  return Deliver(settings, session, message);
}

}  // namespace ridola
