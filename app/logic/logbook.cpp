#include "app/logic/logbook.h"

#include "app/logic/timestamp_format.h"
#include "common/text_encoding.h"
#include "platform/file_path.h"

namespace ridola {

TLogbook::TLogbook(InsertTop insertTop, ReplaceAll replaceAll, Clock clock)
    : FInsertTop(std::move(insertTop)), FReplaceAll(std::move(replaceAll)), FClock(std::move(clock)) {}

TDateTime TLogbook::CurrentTime() const { return FClock ? FClock() : Now(); }

// Messages from the network layers end lines with CR LF; the memo knows only LF.
void TLogbook::AddLine(const std::string& line) {
  if (FInsertTop) FInsertTop(ToLfLineBreaks(line));
}

void TLogbook::ReplaceContent(const std::string& text) {
  if (FReplaceAll) FReplaceAll(ToLfLineBreaks(text));
}

std::string TLogbook::Stamp() const { return FormatTimestamp(kPatternLog, CurrentTime()); }
std::string TLogbook::ErrorStamp() const { return FormatTimestamp(kPatternError, CurrentTime()); }

void TLogbook::Fout(const std::string& message) { AddLine(ErrorStamp() + " fout: " + message); }
void TLogbook::MailFout(const std::string& message) { AddLine(Stamp() + " - fout: " + message); }
void TLogbook::TestMailGeslaagd() { AddLine(Stamp() + " - Verzenden van een testbericht geslaagd"); }
void TLogbook::TestMailFout(const std::string& message) { AddLine(Stamp() + " - " + message); }
void TLogbook::DatabaseTestFout(const std::string& message) { AddLine(message); }
void TLogbook::StartBackup(const std::string& backupBestand) { AddLine(Stamp() + " start backup " + backupBestand); }
void TLogbook::VerwijderdVorigeBackup(const std::string& backupMap, const std::string& backupBestand) {
  AddLine(Stamp() + " verwijderd vorige backup " + JoinPath(backupMap, backupBestand));
}
void TLogbook::StartSqlOpdracht(const std::string& commandText) {
  AddLine(Stamp() + " start SQL opdracht " + commandText);
}
void TLogbook::EindeSqlOpdracht() { AddLine(Stamp() + " einde SQL opdracht "); }
void TLogbook::StartBestandscontrole(const std::string& backupBestand) {
  AddLine(Stamp() + " start bestandscontrole " + backupBestand);
}
void TLogbook::StartDatacenterOverdracht() { AddLine(Stamp() + " start datacenter overdracht "); }
void TLogbook::DatacenterOverdrachtVerbonden() { AddLine(Stamp() + " start datacenter overdracht"); }
void TLogbook::EindeDatacenterOverdracht(const std::string& backupLocatie, const std::string& backupBestand) {
  AddLine(Stamp() + " einde datacenter overdracht " + JoinPath(backupLocatie, backupBestand));
}
void TLogbook::EmailVerzonden(const std::string& ontvangers) {
  AddLine(Stamp() + " email verzonden aan " + ontvangers);
}
void TLogbook::BestandVerwijderd(const std::string& backupBestand) {
  AddLine(Stamp() + " bestand verwijderd " + backupBestand);
}
void TLogbook::UploadPogingMislukt(int poging, int pogingen, const std::string& message, int pauzeSeconden) {
  // The message's own closing full stop (and any line break after it) gives
  // way to the "; " that joins the next clause.
  std::string cause = message;
  while (!cause.empty() && (cause.back() == '\r' || cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
  if (!cause.empty() && cause.back() == '.') cause.pop_back();
  std::string pauze = std::to_string(pauzeSeconden) + " seconden";
  if (pauzeSeconden == 60)
    pauze = "1 minuut";
  else if (pauzeSeconden % 60 == 0)
    pauze = std::to_string(pauzeSeconden / 60) + " minuten";
  AddLine(Stamp() + " upload onderbroken (poging " + std::to_string(poging) + " van " + std::to_string(pogingen) +
          "): " + cause + "; volgende poging over " + pauze);
}
void TLogbook::UploadHervat(int poging, int pogingen, std::int64_t vanaf) {
  AddLine(Stamp() + " upload hervat vanaf " + std::to_string(vanaf) + " bytes (poging " + std::to_string(poging) +
          " van " + std::to_string(pogingen) + ")");
}
void TLogbook::HervattenGeweigerd() { AddLine(Stamp() + " server staat hervatten niet toe: volledige upload"); }
void TLogbook::KopieGecontroleerd(const std::string& hoe) { AddLine(Stamp() + " kopie gecontroleerd: " + hoe); }
void TLogbook::StartKluisOverdracht() { AddLine(Stamp() + " start kluis overdracht "); }
void TLogbook::EindeKluisOverdracht(const std::string& backupLocatie, const std::string& backupBestand) {
  AddLine(Stamp() + " einde kluis overdracht " + JoinPath(backupLocatie, backupBestand));
}
void TLogbook::BestandVerwijderdNaKluis(const std::string& backupLocatie, const std::string& backupBestand) {
  AddLine(Stamp() + " bestand verwijderd " + JoinPath(backupLocatie, backupBestand));
}
void TLogbook::VerbindingOpgebouwd() { AddLine(Stamp() + " - Verbinding opgebouwd met Kovat Ridola datacenter"); }
void TLogbook::VerbindingVerbroken() { AddLine(Stamp() + " - Verbinding verbroken met Kovat Ridola datacenter"); }
void TLogbook::GeenTLS(const std::string& wie) {
  AddLine(Stamp() + " - " + wie + " biedt geen TLS aan: verbinding zonder versleuteling");
}

void TLogbook::ServerCompressieOvergeslagen(const std::string& reden) {
  AddLine(Stamp() + " - " + reden + ": de back-up wordt zonder WITH COMPRESSION gemaakt, het programma comprimeert " +
          "hem zelf (zstd)");
}

void TLogbook::StartVerzegelen(const std::string& backupBestand) {
  AddLine(Stamp() + " start compressie en versleuteling " + backupBestand);
}
void TLogbook::KopieGemaakt(const std::string& file, std::int64_t before, std::int64_t after) {
  AddLine(Stamp() + " kopie gemaakt en gecontroleerd " + file + " (" + std::to_string(before) + " -> " +
          std::to_string(after) + " bytes)");
}
void TLogbook::NieuweSleutel(const std::string& recipient) {
  AddLine(Stamp() + " nieuwe sleutel in gebruik voor de versleuteling: " + recipient);
}

}  // namespace ridola
