#pragma once
// The logbook: lines inserted at the top of the window's memo, newest first.
// One helper per kind of line the program writes, so every writer produces
// exactly the same text. Works on two plain functions (insert at the top,
// replace everything) so it runs without a window.
#include <cstdint>
#include <functional>
#include <string>

#include "common/date_time.h"

namespace ridola {

class TLogbook {
 public:
  using InsertTop = std::function<void(const std::string& line)>;
  using ReplaceAll = std::function<void(const std::string& text)>;
  using Clock = std::function<TDateTime()>;

  TLogbook(InsertTop insertTop, ReplaceAll replaceAll, Clock clock = {});

  // The time of the next line; the local time unless a clock was given.
  TDateTime CurrentTime() const;

  // Inserts text as line 0. Line breaks of any kind in it become line breaks.
  void AddLine(const std::string& line);
  // Replaces the whole logbook with text.
  void ReplaceContent(const std::string& text);

  // The kinds of line, in the order of the logbook's table.
  void Fout(const std::string& message);          // central error handler
  void MailFout(const std::string& message);      // status mail failed
  void TestMailGeslaagd();                        // test mail sent
  void TestMailFout(const std::string& message);  // test mail failed
  // The bare message of a failed database test, as a line of its own: the
  // earlier lines stay (wiping them would lose the record of what ran).
  void DatabaseTestFout(const std::string& message);
  void StartBackup(const std::string& backupBestand);
  void VerwijderdVorigeBackup(const std::string& backupMap, const std::string& backupBestand);
  void StartSqlOpdracht(const std::string& commandText);
  void EindeSqlOpdracht();
  void StartBestandscontrole(const std::string& backupBestand);
  void StartDatacenterOverdracht();
  void DatacenterOverdrachtVerbonden();  // "... overdracht" without trailing blank
  void EindeDatacenterOverdracht(const std::string& backupLocatie, const std::string& backupBestand);
  void EmailVerzonden(const std::string& ontvangers);
  void BestandVerwijderd(const std::string& backupBestand);  // short form
  void StartKluisOverdracht();
  void EindeKluisOverdracht(const std::string& backupLocatie, const std::string& backupBestand);
  void BestandVerwijderdNaKluis(const std::string& backupLocatie, const std::string& backupBestand);  // long form
  // An upload attempt that failed, with the pause before the next one; an
  // attempt that continues a cut-off upload from what the server holds; the
  // remote copy proven equal to the local file.
  void UploadPogingMislukt(int poging, int pogingen, const std::string& message, int pauzeSeconden);
  void UploadHervat(int poging, int pogingen, std::int64_t vanaf);
  // The server will not continue a cut upload: the whole file goes again.
  void HervattenGeweigerd();
  void KopieGecontroleerd(const std::string& hoe);
  void VerbindingOpgebouwd();
  void VerbindingVerbroken();
  // "TLS indien aangeboden" and the server (`wie`) offered none: the
  // connection went on in plain text.
  void GeenTLS(const std::string& wie);
  // The server does not compress this backup (`reden`): it is written
  // without WITH COMPRESSION, and the program's own compression applies.
  void ServerCompressieOvergeslagen(const std::string& reden);
  // The backup encoded for its trip (compressed, encrypted), then the copy
  // made and proven to open to the backup again.
  void StartVerzegelen(const std::string& backupBestand);
  void KopieGemaakt(const std::string& file, std::int64_t before, std::int64_t after);
  // "Sleutel maken": the new public key the backups are encrypted for.
  void NieuweSleutel(const std::string& recipient);

 private:
  std::string Stamp() const;       // kPatternLog
  std::string ErrorStamp() const;  // kPatternError

  InsertTop FInsertTop;
  ReplaceAll FReplaceAll;
  Clock FClock;
};

}  // namespace ridola
