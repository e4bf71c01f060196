// The window's two mail handlers: the status mail after a backup run or
// delivery, and the test mail of the mail server tab.

#include "app/hoofdscherm.h"
#include "app/logic/status_mail.h"
#include "app/logic/timestamp_format.h"
#include "app/tls_choices.h"
#include "common/exception_message.h"
#include "platform/pump.h"

namespace ridola {

namespace {

TMailSettings MailSettingsOf(const THoofdscherm& w) {
  TMailSettings m;
  m.server = w.SMTPServer->text().toStdString();
  m.postmaster = w.SMTPPostmaster->text().toStdString();
  m.ontvangers = w.Ontvangers->text().toStdString();
  m.ontvangerBCC = w.OntvangerBCC->text().toStdString();
  m.inloggen = w.SMTPInloggen->isChecked();
  m.inlognaam = w.SMTPInlognaam->text().toStdString();
  m.paswoord = w.SMTPPaswoord->text().toStdString();
  m.useTLS = TlsModeOfChoice(w.SMTPTLS->currentIndex());
  m.vingerafdruk = w.SMTPVingerafdruk->text().trimmed().toStdString();
  return m;
}

// A mail that went plain where TLS was only welcome is said so in the logbook.
void TellWhenPlain(THoofdscherm& w, const TMailSettings& settings, bool encrypted) {
  if (settings.useTLS == utUseExplicitTLS && !encrypted) w.Log.GeenTLS("Mailserver");
}

}  // namespace

bool THoofdscherm::StuurEmailToHelpdeBackupEmail(const std::string& status, const std::optional<TProofReport>& proof,
                                                 std::optional<bool> uploadVersleuteld) {
  try {
    TStatusReport r;
    r.backupBestand = FBackupBestand;
    r.backupLocatie = FBackupLocatie;
    r.actiesNa = ActiesNa->ItemIndex();
    r.dataCenterFTP = DataCenterFTP->text().toStdString();
    r.ftpDir = FTPDir->text().toStdString();
    r.dataCenterInlognaam = DataCenterInlognaam->text().toStdString();
    r.dataCenterPaswoord = DataCenterPaswoord->text().toStdString();
    r.bestemmingsMap = BestemmingsMap->Text();
    const TDateTime now = Clock();
    r.tijdstip = FormatTimestamp(kPatternReport, now);
    r.status = status;
    r.proof = proof;
    r.uploadVersleuteld = uploadVersleuteld;
    if (uploadVersleuteld.value_or(false)) r.uploadBeveiliging = Datacenter().Protection();
    const TMailSettings settings = MailSettingsOf(*this);
    TellWhenPlain(*this, settings, SendStatusMail(settings, MailSession, StatusReportHtml(r), now));
    return true;
  } catch (...) {
    Log.MailFout(CurrentExceptionMessage());
    return false;
  }
}

bool THoofdscherm::StuurHersteltestEmail(const std::string& html) {
  try {
    const TMailSettings settings = MailSettingsOf(*this);
    TellWhenPlain(*this, settings, SendStatusMail(settings, MailSession, html, Clock()));
    return true;
  } catch (...) {
    Log.MailFout(CurrentExceptionMessage());
    return false;
  }
}

void THoofdscherm::Button1Click() {
  if (Ontvangers->text().isEmpty()) return;
  try {
    const TMailSettings settings = MailSettingsOf(*this);
    const bool encrypted = SendTestMail(settings, MailSession);
    Log.TestMailGeslaagd();
    TellWhenPlain(*this, settings, encrypted);
  } catch (...) {
    Log.TestMailFout(CurrentExceptionMessage());
  }
  Pump();
}

}  // namespace ridola
