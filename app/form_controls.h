#pragma once
// The window's controls as published objects, by component name, so the form
// storage can read and write their values: Text of text and folder fields,
// Checked of check boxes, ItemIndex and Align of the radio group, Value of the
// spinner, Time of the time picker. Also makes a named control the active one.
#include <QTabWidget>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "settings/form_storage.h"
#include "settings/published_object.h"

namespace ridola {

class TFormControls : public TFormStorageHost {
 public:
  // `pages`, when given, is brought to the page holding a control that
  // becomes active.
  explicit TFormControls(QWidget& window, QTabWidget* pages = nullptr);

  TPublishedObject* FindComponent(std::string_view name) override;
  std::string ComponentName(std::string_view name) override;
  void SetActiveControl(std::string_view name) override;

 private:
  QObject* FindObject(std::string_view name) const;

  QWidget& FWindow;
  QTabWidget* FPages;
  std::map<QObject*, std::unique_ptr<TPublishedProperties>> FObjects;
};

}  // namespace ridola
