/*
 * Connects a window's controls to a settings storage. Loaded turns StoredProps into
 * component/property pairs. LoadFormValues and SaveFormValues move each pair's value along the
 * path ValuePath gives, and the window events call them. restored_ and saved_ gate this: values
 * are saved only after a load, and FormDestroy saves only when no save has run since the last
 * load.
 */
#include "common/text.h"
#include "settings/form_storage.h"

#include <stdexcept>

namespace ridola {
namespace {

const char* const kFormVersion = "FormVersion";
const char* const kActiveControl = "ActiveControl";

}  // namespace

void TFormStorage::Loaded() {
  entries_.clear();
  std::vector<std::string> kept;
  for (const std::string& entry : StoredProps) {
    auto dot = entry.find('.');
    if (dot == std::string::npos) continue;
    // " Edit1 . Text" gives "Edit1" and "Text"; "Grid.Col.Width" splits at the first dot into
    // "Grid" and "Col.Width".
    Entry e{Trim(std::string_view(entry).substr(0, dot)), Trim(std::string_view(entry).substr(dot + 1))};
    if (e.component.empty() || e.property.empty()) continue;
    if (form_.FindComponent(e.component) == nullptr) continue;
    entries_.push_back(e);
    kept.push_back(entry);
  }
  // StoredProps keeps only the accepted entries, so it stays in step with entries_.
  StoredProps = std::move(kept);
}

std::string TFormStorage::ValuePath(const std::string& component, const std::string& property) const {
  std::string name = property;
  std::string owner = component;
  // For an unknown component the spellings pass unchanged; otherwise "edit1","text" becomes
  // "Edit1_Text".
  if (TPublishedObject* object = form_.FindComponent(component)) {
    owner = form_.ComponentName(component);
    if (auto info = FindPublishedProperty(*object, property)) name = info->Name;
  }
  return TCustomAppStorage::ConcatPaths({AppStoragePath, owner + "_" + name});
}

void TFormStorage::LoadFormValues() {
  if (AppStorage == nullptr) return;
  saved_ = false;
  const std::string versionPath = TCustomAppStorage::ConcatPaths({AppStoragePath, kFormVersion});
  // A missing version reads as 0: with Version 0 and the default check it is accepted, with
  // Version 2 it is rejected.
  int stored = AppStorage->ReadInteger(versionPath, 0);
  bool accepted = VersionCheck == TFormPlacementVersionCheck::fpvcNocheck ||
                  (VersionCheck == TFormPlacementVersionCheck::fpvcCheckGreaterEqual && stored >= Version) ||
                  (VersionCheck == TFormPlacementVersionCheck::fpvcCheckEqual && stored == Version);
  if (accepted) {
    for (const Entry& e : entries_) {
      try {
        TPublishedObject* object = form_.FindComponent(e.component);
        if (object == nullptr) continue;
        AppStorage->ReadProperty(ValuePath(e.component, e.property), *object, e.property);
      } catch (const std::exception&) {
        // One unreadable value keeps its control's value; the rest still load.
      }
    }
    restored_ = true;
    if (StoreActiveControl) {
      std::string name = AppStorage->ReadString(TCustomAppStorage::ConcatPaths({AppStoragePath, kActiveControl}), "");
      if (!name.empty()) form_.SetActiveControl(name);
    }
  }
  // Set even when the version is rejected, so the next save writes the controls' current values
  // over the stored ones.
  restored_ = true;
}

void TFormStorage::SaveFormValues() {
  if (AppStorage == nullptr) return;
  // The version is written before the restored_ test, so a save without a load still records it.
  AppStorage->WriteInteger(TCustomAppStorage::ConcatPaths({AppStoragePath, kFormVersion}), Version);
  if (!restored_) return;
  // The placement options hold only the active control, which is read but
  // never written.
  for (const Entry& e : entries_) {
    TPublishedObject* object = form_.FindComponent(e.component);
    if (object == nullptr) continue;
    AppStorage->WriteProperty(ValuePath(e.component, e.property), *object, e.property);
  }
  saved_ = true;
}

void TFormStorage::FormShow() {
  // Only the first show loads.
  if (Active && !restored_) LoadFormValues();
}

void TFormStorage::FormCloseQueryAccepted() {
  if (Active) SaveFormValues();
}

void TFormStorage::FormDestroy() {
  if (Active && !saved_) SaveFormValues();
}

}  // namespace ridola
