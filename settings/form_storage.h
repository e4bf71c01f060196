#pragma once
// Keeps chosen property values of a window's controls in a settings storage:
// one value per "Component.Property" entry, under the storage path
// AppStoragePath + Component + "_" + Property, plus the window's version.
// Knows nothing of the window toolkit: it reaches the controls through the
// published-property access the storage already uses.
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_storage.h"
#include "settings/published_object.h"

namespace ridola {

enum class TFormPlacementVersionCheck { fpvcNocheck, fpvcCheckGreaterEqual, fpvcCheckEqual };

// What the form storage needs of its window.
class TFormStorageHost {
 public:
  virtual ~TFormStorageHost() = default;
  // The component of that name (letter case ignored), or nullptr when the
  // window has none.
  virtual TPublishedObject* FindComponent(std::string_view name) = 0;
  // Its name as the component spells it.
  virtual std::string ComponentName(std::string_view name) = 0;
  // Makes the named component the window's active control when it is a
  // windowed control that can take the focus; otherwise nothing happens.
  virtual void SetActiveControl(std::string_view name) = 0;
};

class TFormStorage {
 public:
  explicit TFormStorage(TFormStorageHost& form) : form_(form) {}

  TCustomAppStorage* AppStorage = nullptr;
  std::string AppStoragePath;
  // "Component.Property" entries, in the order their values are written.
  std::vector<std::string> StoredProps;
  int Version = 0;
  TFormPlacementVersionCheck VersionCheck = TFormPlacementVersionCheck::fpvcCheckGreaterEqual;
  // Restore the stored active control (the only placement option in use).
  bool StoreActiveControl = true;
  bool Active = true;

  // Once the window's controls exist: splits each entry at its first "." and
  // drops entries without one, with an empty part, or naming a component the
  // window does not have.
  void Loaded();

  // Reads the version and the stored values into the controls. A value that
  // is missing or cannot be read keeps the control's value.
  void LoadFormValues();
  // Writes the version and, once a load has run, every stored value. Errors
  // leave it at the value that failed.
  void SaveFormValues();

  bool Restored() const { return restored_; }
  bool Saved() const { return saved_; }

  // The window's events, after the window's own handler of each has run.
  void FormShow();                // loads when no load has run yet
  void FormCloseQueryAccepted();  // saves
  void FormDestroy();             // saves when nothing was saved since the load

  // The storage path of an entry's value: AppStoragePath + C + "_" + P, P as
  // the component spells the property.
  std::string ValuePath(const std::string& component, const std::string& property) const;

 private:
  struct Entry {
    std::string component;
    std::string property;
  };
  std::vector<Entry> entries_;
  TFormStorageHost& form_;
  bool restored_ = false;
  bool saved_ = false;
};

}  // namespace ridola
