#pragma once
// "Terugzetten in database": a backup file, the database it goes into (its
// own name or a new one), where each of its files goes, then the server's
// check, over the live database a safety backup, and the restore, its
// progress as the server reports it, and "AFBREKEN". Over a database that
// is live, "TERUGZETTEN" waits until the operator has typed its name.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <string>
#include <vector>

#include "app/logic/database_restore.h"

namespace ridola {

// The work behind the dialog, apart from Qt; each call may take long and
// keeps the window's events running.
class IRestoreDialogWork {
 public:
  virtual ~IRestoreDialogWork() = default;
  // Makes the file readable by the server (MoveIntoBackupFolder) and reads
  // what it holds. Throws the server's or the system's error.
  virtual TRestoreSource Read(const std::string& file) = 0;
  // The restore; throws the failure of the step that failed.
  virtual void Run(const TRestoreRequest& request, const TRestoreEvents& events) = 0;
  // Breaks off the statement in progress.
  virtual void Cancel() = 0;
  // The database the program backs up.
  virtual std::string LiveDatabase() = 0;
  // Where the safety backup of `database` goes.
  virtual std::string SafetyBackupPath(const std::string& database) = 0;
};

class TDatabaseRestoreDialog : public QDialog {
  Q_OBJECT
 public:
  // `files`: the backup files to choose from; `chosen` is read first (the
  // first file when it is not among them).
  TDatabaseRestoreDialog(IRestoreDialogWork& work, const std::vector<std::string>& files, const std::string& chosen,
                         QWidget* parent = nullptr);

  QComboBox* Bestand;        // the backup file
  QLineEdit* Database;       // the database it goes into
  QTableWidget* Bestanden;   // its files: name, kind, where it goes (editable)
  QLabel* Waarschuwing;      // over the live database: what happens, and the request to type its name
  QLineEdit* Bevestiging;    // the typed name
  QProgressBar* Voortgang;   // the server's progress of the step running
  QLabel* Status;            // the step running, the outcome or the error
  QPushButton* Terugzetten;  // "TERUGZETTEN"
  QPushButton* Afbreken;     // "AFBREKEN": breaks off the statement
  QPushButton* Sluiten;      // "SLUITEN"

  // Reads the chosen file (at start, and after another choice).
  void ReadChosen();
  // "TERUGZETTEN": runs the restore as the controls say.
  void TerugzettenClick();
  void AfbrekenClick();
  // True while the server works for the dialog (reading or restoring).
  bool Busy() const { return FBusy; }
  // Whether the last restore succeeded.
  bool Succeeded() const { return FSucceeded; }
  // Whether the database named is the live one (and so needs the typed name).
  bool OverLive() const;

 protected:
  // Closing while the server works is "AFBREKEN"; the dialog stays until
  // the statement has ended.
  void reject() override;

 private:
  void FillFiles();
  void FillMoves();
  void UpdateStates();
  TRestoreRequest Request() const;
  void SetStatus(const std::string& text);

  IRestoreDialogWork& FWork;
  TRestoreSource FSource;
  bool FRead = false;
  bool FBusy = false;
  bool FSucceeded = false;
};

}  // namespace ridola
