#pragma once
// A folder path field with a browse button that opens the desktop's
// folder-selection dialog.
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include <string>

namespace ridola {

class TDirectoryEdit : public QWidget {
  Q_OBJECT
 public:
  explicit TDirectoryEdit(QWidget* parent = nullptr);

  std::string Text() const;
  void SetText(const std::string& text);
  QLineEdit* Edit() const { return FEdit; }

 private:
  void Browse();

  QLineEdit* FEdit;
  QToolButton* FBrowse;
};

}  // namespace ridola
