#include "app/form_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include "app/directory_edit.h"
#include "app/radio_group.h"
#include "app/time_picker.h"
#include "common/text_encoding.h"

namespace ridola {
namespace {

const TEnumTypeInfo& AlignType() {
  static const TEnumTypeInfo type{AlignIdentifiers()};
  return type;
}

TPropertyInfo Info(const char* name, TPropertyKind kind, const TEnumTypeInfo* type = nullptr) {
  TPropertyInfo info;
  info.Name = name;
  info.Kind = kind;
  info.EnumType = type;
  return info;
}

QString Text(const TPropertyValue& v) { return QString::fromStdString(std::get<std::string>(v)); }

// The properties a control of that class publishes for storage.
std::unique_ptr<TPublishedProperties> Publish(QObject* object) {
  auto props = std::make_unique<TPublishedProperties>();
  if (auto* edit = qobject_cast<QLineEdit*>(object)) {
    props->Add(
        Info("Text", TPropertyKind::Text), [edit] { return TPropertyValue(edit->text().toStdString()); },
        [edit](const TPropertyValue& v) { edit->setText(Text(v)); });
  } else if (auto* folder = qobject_cast<TDirectoryEdit*>(object)) {
    props->Add(
        Info("Text", TPropertyKind::Text), [folder] { return TPropertyValue(folder->Text()); },
        [folder](const TPropertyValue& v) { folder->SetText(std::get<std::string>(v)); });
  } else if (auto* check = qobject_cast<QCheckBox*>(object)) {
    props->Add(
        Info("Checked", TPropertyKind::Boolean), [check] { return TPropertyValue(check->isChecked()); },
        [check](const TPropertyValue& v) { check->setChecked(std::get<bool>(v)); });
  } else if (auto* group = qobject_cast<TRadioGroup*>(object)) {
    props->Add(
        Info("ItemIndex", TPropertyKind::Integer),
        [group] { return TPropertyValue(static_cast<int32_t>(group->ItemIndex())); },
        [group](const TPropertyValue& v) { group->SetItemIndex(std::get<int32_t>(v)); });
    props->Add(
        Info("Align", TPropertyKind::Enumeration, &AlignType()),
        [group] { return TPropertyValue(static_cast<int32_t>(group->Align())); },
        [group](const TPropertyValue& v) {
          int32_t ordinal = std::get<int32_t>(v);
          if (ordinal >= 0 && ordinal < static_cast<int32_t>(AlignIdentifiers().size()))
            group->SetAlign(static_cast<TAlign>(ordinal));
        });
  } else if (auto* list = qobject_cast<QComboBox*>(object)) {
    // An index outside the list (a hand-edited file) keeps the choice.
    props->Add(
        Info("ItemIndex", TPropertyKind::Integer),
        [list] { return TPropertyValue(static_cast<int32_t>(list->currentIndex())); },
        [list](const TPropertyValue& v) {
          const int32_t index = std::get<int32_t>(v);
          if (index >= 0 && index < list->count()) list->setCurrentIndex(index);
        });
  } else if (auto* picker = qobject_cast<TTimePicker*>(object)) {
    props->Add(
        Info("Time", TPropertyKind::Float), [picker] { return TPropertyValue(picker->Time()); },
        [picker](const TPropertyValue& v) { picker->SetTime(std::get<double>(v)); });
  } else if (auto* spin = qobject_cast<QSpinBox*>(object)) {
    // The spinner's own setter forces the value into its range and reports a
    // change, as a change by the user does.
    props->Add(
        Info("Value", TPropertyKind::Integer), [spin] { return TPropertyValue(static_cast<int32_t>(spin->value())); },
        [spin](const TPropertyValue& v) { spin->setValue(std::get<int32_t>(v)); });
  }
  return props;
}

}  // namespace

TFormControls::TFormControls(QWidget& window, QTabWidget* pages) : FWindow(window), FPages(pages) {}

QObject* TFormControls::FindObject(std::string_view name) const {
  if (name.empty()) return nullptr;
  // Component names are matched without regard to letter case.
  for (QObject* child : FWindow.findChildren<QObject*>()) {
    if (SameTextAscii(child->objectName().toStdString(), name)) return child;
  }
  return nullptr;
}

TPublishedObject* TFormControls::FindComponent(std::string_view name) {
  QObject* object = FindObject(name);
  if (object == nullptr) return nullptr;
  auto& props = FObjects[object];
  if (!props) props = Publish(object);
  return props.get();
}

std::string TFormControls::ComponentName(std::string_view name) {
  QObject* object = FindObject(name);
  return object != nullptr ? object->objectName().toStdString() : std::string(name);
}

void TFormControls::SetActiveControl(std::string_view name) {
  auto* widget = qobject_cast<QWidget*>(FindObject(name));
  if (widget == nullptr || !widget->isEnabled()) return;
  QWidget* target = widget->focusProxy() != nullptr ? widget->focusProxy() : widget;
  if (target->focusPolicy() == Qt::NoFocus) return;
  if (FPages != nullptr) {
    for (QWidget* w = widget; w != nullptr && w != &FWindow; w = w->parentWidget()) {
      int index = FPages->indexOf(w);
      if (index >= 0) {
        FPages->setCurrentIndex(index);
        break;
      }
    }
  }
  widget->setFocus(Qt::OtherFocusReason);
}

}  // namespace ridola
