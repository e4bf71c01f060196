/*
 * Tests TFormStorage against a fake window whose component properties are reached through getter
 * and setter callbacks. The fixture connects a form storage to an XML file storage in a temporary
 * folder, sets three stored entries and calls Loaded once. LoadFile writes a settings file,
 * reloads the storage and loads the form values through the fake's setters. Saved flushes the
 * storage and reads the file back. The tests cover entry filtering, version checks, the active
 * control, the load and save order on window events, and a save that stops part-way.
 */
#include "settings/form_storage.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "settings/app_xml_file_storage.h"
#include "settings/settings_errors.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

// A window of three components: Edit (Text), Box (Checked), Spin (Value, set
// through a setter that clamps to 1..10 and counts changes).
class FakeForm : public TFormStorageHost {
 public:
  std::string text = "start";
  bool checked = false;
  int value = 1;
  // Counts only setter calls that changed the value after clamping: a stored 7 over the start
  // value 1 gives one change, a stored 1 gives none.
  int valueChanges = 0;
  // Last name passed to SetActiveControl; it stays empty while no load has set it since it was
  // cleared.
  std::string activeControl;

  FakeForm() {
    // Sets only Name and Kind; none of these properties is an enumeration, so no type info is
    // needed.
    auto info = [](const char* name, TPropertyKind kind) {
      TPropertyInfo i;
      i.Name = name;
      i.Kind = kind;
      return i;
    };
    objects_["Edit"].Add(
        info("Text", TPropertyKind::Text), [this] { return TPropertyValue(text); },
        [this](const TPropertyValue& v) { text = std::get<std::string>(v); });
    objects_["Box"].Add(
        info("Checked", TPropertyKind::Boolean), [this] { return TPropertyValue(checked); },
        [this](const TPropertyValue& v) { checked = std::get<bool>(v); });
    objects_["Spin"].Add(
        info("Value", TPropertyKind::Integer), [this] { return TPropertyValue(int32_t{value}); },
        [this](const TPropertyValue& v) {
          // Any stored number is forced into 1..10, so -1 becomes 1 and 99 becomes 10.
          int next = std::clamp<int>(std::get<int32_t>(v), 1, 10);
          if (next != value) ++valueChanges;
          value = next;
        });
    // operator[] creates an empty property set, so Label is found as a component but has no
    // Caption; the rejected-save test relies on this.
    objects_["Label"];  // a component with nothing to store
  }

  // Case-insensitive linear search; the returned pointer into the map stays valid because nothing
  // is inserted after the constructor.
  TPublishedObject* FindComponent(std::string_view name) override {
    for (auto& [key, object] : objects_)
      if (SameCase(key, name)) return &object;
    return nullptr;
  }
  // Gives the fake's own spelling, so "spin" becomes "Spin"; an unknown name comes back unchanged.
  std::string ComponentName(std::string_view name) override {
    for (auto& [key, object] : objects_)
      if (SameCase(key, name)) return key;
    return std::string(name);
  }
  void SetActiveControl(std::string_view name) override { activeControl = name; }

 private:
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  static bool SameCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  }
  std::map<std::string, TPublishedProperties> objects_;
};

class FormStorageTest : public ::testing::Test {
 protected:
  FormStorageTest() {
    storage = std::make_unique<TAppXMLFileStorage>(folder.Path("settings.xml"));
    fs.AppStorage = storage.get();
    fs.AppStoragePath = "Form\\";
    fs.StoredProps = {"Edit.Text", "Box.Checked", "Spin.Value"};
    // Loaded must follow StoredProps, because it filters the entries against the window.
    fs.Loaded();
  }
  // Loads a file with the given elements under Form.
  void LoadFile(const std::string& elements) {
    // The Form element matches AppStoragePath "Form\\", so the file's elements are the form's
    // values.
    folder.Write("settings.xml", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration><Form>" + elements +
                                     "</Form></Configuration>\r\n");
    // Reload comes first, so LoadFormValues reads this file rather than the previous one.
    storage->Reload();
    fs.LoadFormValues();
  }
  std::string Saved() {
    storage->Flush();
    return folder.Read("settings.xml");
  }

  test::TempFolder folder;
  std::unique_ptr<TAppXMLFileStorage> storage;
  FakeForm form;
  // Declared after form, so the reference it takes is to an object that is already built.
  TFormStorage fs{form};
};

TEST_F(FormStorageTest, EntriesAreSplitTrimmedAndCheckedAgainstTheWindow) {
  TFormStorage other(form);
  other.AppStoragePath = "Form\\";
  other.StoredProps = {" Edit . Text ", "NoDot", ".Text", "Edit.", "Missing.Text", "spin.value"};
  other.Loaded();
  // An entry is kept only when both sides of the dot are non-empty after trimming and the
  // component exists; kept entries keep their spaces and case.
  EXPECT_EQ(other.StoredProps, (std::vector<std::string>{" Edit . Text ", "spin.value"}));
  // Keys use the names as the component and its class spell them.
  EXPECT_EQ(other.ValuePath("spin", "value"), "Form\\Spin_Value");
}

TEST_F(FormStorageTest, SaveBeforeAnyLoadWritesOnlyTheVersion) {
  // With no load before it, Saved stays false and only FormVersion is written.
  fs.SaveFormValues();
  EXPECT_FALSE(fs.Saved());
  std::string file = Saved();
  EXPECT_NE(file.find("<FormVersion>0</FormVersion>"), std::string::npos);
  EXPECT_EQ(file.find("Edit_Text"), std::string::npos);
}

TEST_F(FormStorageTest, LoadRestoresThroughTheSettersAndSaveWritesInOrder) {
  LoadFile("<Spin_Value>7</Spin_Value><Edit_Text>hello</Edit_Text>");
  EXPECT_TRUE(fs.Restored());
  EXPECT_EQ(form.text, "hello");
  EXPECT_FALSE(form.checked) << "a missing value keeps the control's value";
  EXPECT_EQ(form.value, 7);
  // One change, because 7 differs from the start value 1.
  EXPECT_EQ(form.valueChanges, 1);

  form.checked = true;
  fs.SaveFormValues();
  EXPECT_TRUE(fs.Saved());
  // Existing elements keep their place; missing ones are appended.
  EXPECT_EQ(Saved(),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Form>\r\n"
            "    <Spin_Value>7</Spin_Value>\r\n    <Edit_Text>hello</Edit_Text>\r\n"
            "    <FormVersion>0</FormVersion>\r\n    <Box_Checked>TRUE</Box_Checked>\r\n"
            "  </Form>\r\n</Configuration>\r\n");
}

TEST_F(FormStorageTest, UnreadableValueKeepsItsControlAndTheRestStillLoads) {
  // "abc" reads as -1, which the spinner's setter forces to 1: no change.
  LoadFile("<Edit_Text>x</Edit_Text><Spin_Value>abc</Spin_Value><Box_Checked>yes</Box_Checked>");
  EXPECT_EQ(form.text, "x");
  EXPECT_EQ(form.value, 1);
  EXPECT_EQ(form.valueChanges, 0);
  // A Boolean element holding "yes" still sets checked, so values after the unreadable one load.
  EXPECT_TRUE(form.checked);
}

TEST_F(FormStorageTest, VersionCheckDecidesWhetherValuesAreRestored) {
  struct Case {
    TFormPlacementVersionCheck check;
    const char* storedVersion;
    bool restores;
  };
  // Stored versions are compared with 0, the version that saves write: GreaterEqual restores at 0
  // and above, Equal only at 0, and Nocheck restores even at -1.
  const Case cases[] = {
      {TFormPlacementVersionCheck::fpvcCheckGreaterEqual, "-1", false},
      {TFormPlacementVersionCheck::fpvcCheckGreaterEqual, "0", true},
      {TFormPlacementVersionCheck::fpvcCheckGreaterEqual, "3", true},
      {TFormPlacementVersionCheck::fpvcCheckEqual, "3", false},
      {TFormPlacementVersionCheck::fpvcCheckEqual, "0", true},
      {TFormPlacementVersionCheck::fpvcNocheck, "-1", true},
  };
  for (const Case& c : cases) {
    // The reset keeps a restore in one case from looking like a restore in the next.
    form.text = "start";
    fs.VersionCheck = c.check;
    LoadFile(std::string("<FormVersion>") + c.storedVersion + "</FormVersion><Edit_Text>stored</Edit_Text>" +
             "<ActiveControl>Box</ActiveControl>");
    EXPECT_EQ(form.text, c.restores ? "stored" : "start") << c.storedVersion;
    // Restored is true even when the version check skipped the values.
    EXPECT_TRUE(fs.Restored());
  }
  // A skipped load still counts as a load: the next save writes version 0 and
  // the start values.
  fs.VersionCheck = TFormPlacementVersionCheck::fpvcCheckGreaterEqual;
  form.activeControl.clear();
  form.text = "start";
  LoadFile("<FormVersion>-1</FormVersion><Edit_Text>stored</Edit_Text><ActiveControl>Box</ActiveControl>");
  EXPECT_EQ(form.activeControl, "") << "a skipped load does not set the active control either";
  fs.SaveFormValues();
  std::string file = Saved();
  EXPECT_NE(file.find("<FormVersion>0</FormVersion>"), std::string::npos);
  EXPECT_NE(file.find("<Edit_Text>start</Edit_Text>"), std::string::npos);
}

TEST_F(FormStorageTest, ActiveControlIsReadButNeverWritten) {
  LoadFile("<ActiveControl>Box</ActiveControl>");
  EXPECT_EQ(form.activeControl, "Box");
  fs.SaveFormValues();
  std::string file = Saved();
  EXPECT_NE(file.find("<ActiveControl>Box</ActiveControl>"), std::string::npos) << "kept as it was";
  // Removes every element under the root, including ActiveControl; the save that follows writes
  // the form values but does not create ActiveControl again.
  storage->Xml().Root().Items().Clear();
  fs.SaveFormValues();
  EXPECT_EQ(Saved().find("ActiveControl"), std::string::npos);
}

TEST_F(FormStorageTest, WindowEventsLoadOnceAndSaveOnCloseAndDestroy) {
  LoadFile("");
  form.text = "changed";
  // FormShow loads only when no load has happened yet.
  fs.FormShow();  // already loaded: must not reload over the change
  EXPECT_EQ(form.text, "changed");

  fs.FormCloseQueryAccepted();
  EXPECT_TRUE(fs.Saved());
  EXPECT_NE(Saved().find("<Edit_Text>changed</Edit_Text>"), std::string::npos);

  // Destroyed after the close saved: no second save over later changes.
  form.text = "after close";
  fs.FormDestroy();
  EXPECT_EQ(Saved().find("after close"), std::string::npos);

  // Destroyed with nothing saved since the load: it saves.
  fs.LoadFormValues();
  form.text = "unsaved";
  fs.FormDestroy();
  EXPECT_NE(Saved().find("<Edit_Text>unsaved</Edit_Text>"), std::string::npos);

  // A window shown before any load loads then.
  TFormStorage fresh(form);
  fresh.AppStorage = storage.get();
  fresh.AppStoragePath = "Form\\";
  fresh.StoredProps = {"Edit.Text"};
  fresh.Loaded();
  form.text = "x";
  fresh.FormShow();
  EXPECT_TRUE(fresh.Restored());
  // fresh reads the file written through the destroy above, so it restores "unsaved" over "x".
  EXPECT_EQ(form.text, "unsaved");
}

TEST_F(FormStorageTest, SaveStopsAtAValueTheStorageRejects) {
  LoadFile("");
  TFormStorage bad(form);
  bad.AppStorage = storage.get();
  bad.AppStoragePath = "Form\\";
  bad.StoredProps = {"Edit.Text", "Label.Caption", "Box.Checked"};
  bad.Loaded();
  bad.LoadFormValues();
  // Label has no Caption, so the storage throws at that entry: Edit_Text was already written,
  // Box_Checked is never reached, and Saved stays false.
  EXPECT_THROW(bad.SaveFormValues(), EAppStorageError);
  EXPECT_FALSE(bad.Saved());
  std::string file = Saved();
  EXPECT_NE(file.find("Edit_Text"), std::string::npos);
  EXPECT_EQ(file.find("Box_Checked"), std::string::npos);
}

}  // namespace
}  // namespace ridola
