// The window's two mail handlers: the status mail after a backup run or
// delivery, and the test mail of the mail server tab.
#include <QCoreApplication>

#include "app/backup_run.h"
#include "app/hoofdscherm.h"
#include "app/status_mail.h"
#include "app/timestamp_format.h"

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
  return m;
}

}  // namespace

void THoofdscherm::StuurEmailToHelpdeBackupEmail(const std::string& status,
                                                  const std::optional<TProofReport>& proof) {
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
    SendStatusMail(MailSettingsOf(*this), StatusReportHtml(r), now);
  } catch (...) {
    Log.MailFout(CurrentExceptionMessage());
  }
}

void THoofdscherm::Button1Click() {
  if (Ontvangers->text().isEmpty()) return;
  try {
    SendTestMail(MailSettingsOf(*this));
    Log.TestMailGeslaagd();
  } catch (...) {
    Log.TestMailFout(CurrentExceptionMessage());
  }
  QCoreApplication::processEvents();
}

}  // namespace ridola
