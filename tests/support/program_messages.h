#pragma once
// The program's two messages as they must come out, written out once for the
// encoder, session and window tests; the messages themselves are built by the
// program's own functions.
#include <algorithm>
#include <string>
#include <vector>

#include "app/logic/status_mail.h"

namespace ridola::test {

inline const std::vector<std::string>& TestMailLines() {
  static const std::vector<std::string> lines = {
      "Testbericht van Kovat Ridola Backup Online<br>",
      "<BR><SMALL>** DISCLAIMER **<BR>",
      "De inhoud van dit bericht en de eventueel daarbij behorende bijlagen zijn persoonlijk gericht aan en "
      "derhalve uitsluitend bestemd voor de geadresseerde. Zij kunnen gegevens met betrekking tot een derde "
      "bevatten. ",
      "De ontvanger die niet de geadresseerde is, noch bevoegd is dit bericht namens geadresseerde te ontvangen, "
      "wordt verzocht de afzender onmiddellijk op de hoogte te stellen van de ontvangst. ",
      "Elk gebruik van de inhoud van dit bericht en/of van de daarbij behorende bijlagen door een ander dan de "
      "geadresseerde is onrechtmatig jegens afzender respectievelijk de hiervoor bedoelde derde.<BR>",
      "</SMALL><BR><BR>",
  };
  return lines;
}

// The 13 quoted-printable lines the six test mail lines become.
inline std::vector<std::string> TestMailEncodedLines() {
  const auto& l = TestMailLines();
  return {l[0],
          l[1],
          l[2].substr(0, 70) + "=",
          l[2].substr(70, 70) + "=",
          l[2].substr(140, 70) + "=",
          "=2E=20",
          l[3].substr(0, 70) + "=",
          l[3].substr(70, 70) + "=",
          l[3].substr(140, 47) + "=20",
          l[4].substr(0, 70) + "=",
          l[4].substr(70, 70) + "=",
          l[4].substr(140),
          l[5]};
}

// The whole report of a successful upload, one line of well over 1000
// characters, as the program sends it.
inline const std::string& StatusMailHtml() {
  static const std::string html =
      "Beste Kovat Ridola gebruiker,<BR><BR>"
      "Er werd een back-up gemaakt van de Kovat Ridola database.<BR><BR>"
      "Wij adviseren altijd uw back-up extra veilig te stellen door een kopie te maken van het bestand op een USB "
      "disk of door een kopie op een DVD te branden.<BR><BR>"
      "Met vriendelijke groet,<BR><BR>"
      "Kovat Ridola helpdesk<BR><BR><BR>"
      "-- Kovat Ridola back-up gegevens ---<BR><BR>"
      "Database back-up: RIDOLA_17_dinsdag.BAK<BR>"
      "Back-up locatie: /srv/backups/<BR>"
      "Datacenter: ftp.ridola.nl<BR>Locatie: /klanten/17<BR>Inlognaam: klant17<BR>Wachtwoord: ge*****<BR>"
      "Tijdstip: 05-03-2013 14:07:09<BR><BR><BR>"
      "Status back-up: FTP succesvol - RIDOLA_17_dinsdag.BAK<BR><BR>"
      "<BR><SMALL>** DISCLAIMER **<BR>"
      "De inhoud van dit bericht en de eventueel daarbij behorende bijlagen zijn persoonlijk gericht aan en "
      "derhalve uitsluitend bestemd voor de geadresseerde. Zij kunnen gegevens met betrekking tot een derde "
      "bevatten. "
      "De ontvanger die niet de geadresseerde is, noch bevoegd is dit bericht namens geadresseerde te ontvangen, "
      "wordt verzocht de afzender onmiddellijk op de hoogte te stellen van de ontvangst. "
      "Elk gebruik van de inhoud van dit bericht en/of van de daarbij behorende bijlagen door een ander dan de "
      "geadresseerde is onrechtmatig jegens afzender respectievelijk de hiervoor bedoelde derde.<BR><BR>"
      "Als gebruiker van de Kovat Ridola Backup diensten blijft u zelf verantwoordelijk voor het extra veilig "
      "stellen van uw gegevens. Deze dienst werd uitgevoerd onder bescherming van onze Algemene Voorwaarden en "
      "Licentieovereenkomst.<BR><BR>"
      "</SMALL><BR><BR>";
  return html;
}

// The report of a successful upload behind StatusMailHtml().
inline TStatusReport UploadReport() {
  TStatusReport r;
  r.backupBestand = "RIDOLA_17_dinsdag.BAK";
  r.backupLocatie = "/srv/backups/";
  r.actiesNa = 1;
  r.dataCenterFTP = "ftp.ridola.nl";
  r.ftpDir = "/klanten/17";
  r.dataCenterInlognaam = "klant17";
  r.dataCenterPaswoord = "geheim";
  r.tijdstip = "05-03-2013 14:07:09";
  r.status = "FTP succesvol - RIDOLA_17_dinsdag.BAK";
  return r;
}

// Mail settings with the sender backup@klant.nl.
inline TMailSettings MailSettings(const std::string& recipients, const std::string& bcc) {
  TMailSettings m;
  m.postmaster = "backup@klant.nl";
  m.ontvangers = recipients;
  m.ontvangerBCC = bcc;
  return m;
}

// Lines as they stand on the wire, each ended by CR LF.
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// The header block of the status mail from backup@klant.nl as written, line
// by line up to the empty line that ends it, with the given To line and the
// Date line. The report follows as one quoted-printable part.
inline std::vector<std::string> StatusMailHeaderLines(const std::string& toLine, const std::string& dateLine) {
  return {
      "From: \"Kovat Ridola Backup Manager\" <backup@klant.nl>",
      "Subject: Back-up Kovat Ridola Business Suite",
      toLine,
      "MIME-Version: 1.0",
      dateLine,
      "X-Mailer: Ridola",
      "Content-Type: text/html",
      "Content-Transfer-Encoding: quoted-printable",
      "Content-Disposition: inline",
      "",
  };
}

// The body of the status mail of StatusMailHtml() as a mail reader decodes
// it: the report and the empty line that ends the body, as the mail carried
// them when it was sent as plain text.
inline std::string StatusMailBodyAsRead() { return StatusMailHtml() + "\r\n\r\n"; }

// The length of the longest line of `data`, line ends not counted.
inline std::size_t LongestLine(const std::string& data) {
  std::size_t longest = 0, start = 0;
  while (start < data.size()) {
    std::size_t end = data.find("\r\n", start);
    if (end == std::string::npos) end = data.size();
    longest = std::max(longest, end - start);
    start = end + 2;
  }
  return longest;
}

// The whole test mail as the server receives it from backup@klant.nl, with
// the given To line and the Date line the client wrote.
inline std::string TestMailOnTheWire(const std::string& toLine, const std::string& dateLine) {
  std::vector<std::string> lines = {
      "From: \"backup@klant.nl\" <backup@klant.nl>",
      "Subject: Kovat Ridola Backup Online",
      toLine,
      "MIME-Version: 1.0",
      dateLine,
      "X-Mailer: Ridola",
      "Content-Type: text/html",
      "Content-Transfer-Encoding: quoted-printable",
      "Content-Disposition: inline",
      "",
  };
  for (const std::string& line : TestMailEncodedLines()) lines.push_back(line);
  lines.push_back("");
  return Joined(lines);
}

}  // namespace ridola::test
