#include "settings/app_xml_file_storage.h"
#include "tests/support/settings_example.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "platform/executable_folder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/expect_throw.h"

namespace ridola {
namespace {

using test::TempFolder;
using ::testing::IsEmpty;

const TEnumTypeInfo kAlign{{"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"}};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs the program "as if" installed in a temporary folder.
class AppXMLFileStorageTest : public ::testing::Test {
 protected:
  AppXMLFileStorageTest() { OverrideExecutablePath(folder.Path("RidolaBackup")); }
  ~AppXMLFileStorageTest() override { OverrideExecutablePath(""); }

  std::string SettingsFile() const { return folder.Path("RidolaBackup.xml"); }
  std::string Settings() const { return folder.Read("RidolaBackup.xml"); }
  // Names in the folder other than the settings file: left-over temporary files.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      if (entry.path().filename() != "RidolaBackup.xml") names.push_back(entry.path().filename().string());
    return names;
  }

  TempFolder folder;
};

TEST_F(AppXMLFileStorageTest, LivesBesideTheExecutable) {
  TAppXMLFileStorage storage;
  EXPECT_EQ(storage.FileName(), "RidolaBackup.xml");
  EXPECT_EQ(storage.FullFileName(), SettingsFile());
  // The name is fixed at creation: moving the program later changes nothing.
  OverrideExecutablePath("/elsewhere/RidolaBackup");
  EXPECT_EQ(storage.FullFileName(), SettingsFile());
}

// The values of a first run, written through the storage the way the window
// writes them, give this file byte for byte.
TEST_F(AppXMLFileStorageTest, WorkedExampleFile) {
  struct Entry {
    const char* key;
    TPropertyKind kind;
    TPropertyValue value;
  };
  const Entry entries[] = {
      {"xLoginServer_Text", TPropertyKind::Text, std::string("(local)\\SQLEXPRESS")},
      {"xLoginSQL_Text", TPropertyKind::Text, std::string("backup")},
      {"xPaswoordSQL_Text", TPropertyKind::Text, std::string()},
      {"SMTPInlognaam_Text", TPropertyKind::Text, std::string()},
      {"SMTPPaswoord_Text", TPropertyKind::Text, std::string()},
      {"SMTPServer_Text", TPropertyKind::Text, std::string()},
      {"SMTPPostmaster_Text", TPropertyKind::Text, std::string()},
      {"SMTPInloggen_Checked", TPropertyKind::Boolean, false},
      {"AutoBackup_Checked", TPropertyKind::Boolean, true},
      {"P_KOSID_Text", TPropertyKind::Text, std::string("1234")},
      {"DataCenterInlognaam_Text", TPropertyKind::Text, std::string()},
      {"DataCenterPaswoord_Text", TPropertyKind::Text, std::string()},
      {"Ontvangers_Text", TPropertyKind::Text, std::string()},
      {"OntvangerBCC_Text", TPropertyKind::Text, std::string()},
      {"DataCenterFTP_Text", TPropertyKind::Text, std::string()},
      {"FTPDir_Text", TPropertyKind::Text, std::string("/")},
      {"BackupMap_Text", TPropertyKind::Text, std::string("D:\\Backup\\Export")},
      {"Overschrijven_Checked", TPropertyKind::Boolean, true},
      {"BestemmingsMap_Text", TPropertyKind::Text, std::string("D:\\Backup\\Kluis")},
      {"ActiesNa_ItemIndex", TPropertyKind::Integer, int32_t{2}},
      {"PASSIVE_Checked", TPropertyKind::Boolean, true},
      {"VerwijderNaFtp_Checked", TPropertyKind::Boolean, false},
      {"ActiesNa_Align", TPropertyKind::Enumeration, int32_t{0}},
      {"Dagen_Value", TPropertyKind::Integer, int32_t{1}},
      {"Tijdstip_Time", TPropertyKind::Float, EncodeDate(2012, 1, 28) + EncodeTime(3, 0, 0, 0)},
      {"P_DATABASE_Text", TPropertyKind::Text, std::string("Suite")},
  };
  {
    TAppXMLFileStorage storage;
    storage.Reload();  // no file yet
    storage.WriteInteger("Hoofdscherm\\FormVersion", 0);
    for (const Entry& e : entries) {
      const std::string key = e.key;
      const std::string property = key.substr(key.rfind('_') + 1);
      TPublishedProperties control;
      control.Add(
          {property, e.kind, &kAlign}, [&] { return e.value; }, [](const TPropertyValue&) {});
      storage.WriteProperty("Hoofdscherm\\" + key, control, property);
    }
  }  // written when the storage goes
  EXPECT_EQ(Settings(), test::kWorkedExampleSettings);
  // It holds passwords: only its owner may read it.
  EXPECT_EQ(ModeOf(SettingsFile()), 0600u);
  EXPECT_TRUE(Others().empty());

  // Read back, values keep their place; a new value goes to the end.
  TAppXMLFileStorage again;
  again.Reload();
  EXPECT_EQ(again.ReadString("Hoofdscherm\\xLoginServer_Text"), "(local)\\SQLEXPRESS");
  EXPECT_EQ(again.ReadFloat("Hoofdscherm\\Tijdstip_Time"), 40936.125);
  again.WriteInteger("Hoofdscherm\\FormVersion", 3);
  again.WriteString("Hoofdscherm\\New_Text", "n");
  again.Flush();
  const std::string updated = Settings();
  EXPECT_NE(updated.find("    <FormVersion>3</FormVersion>\r\n    <xLoginServer_Text>"), std::string::npos);
  EXPECT_NE(updated.find("</P_DATABASE_Text>\r\n    <New_Text>n</New_Text>\r\n  </Hoofdscherm>"), std::string::npos);
}

TEST_F(AppXMLFileStorageTest, FlushAtAnySavePointReplacesTheFileWhole) {
  TAppXMLFileStorage storage;
  storage.Reload();
  storage.WriteString("Hoofdscherm\\A", "1");
  storage.Flush();
  EXPECT_NE(Settings().find("<A>1</A>"), std::string::npos);
  ::chmod(SettingsFile().c_str(), 0640);  // the owner's choice survives a flush
  struct stat before {};
  ::stat(SettingsFile().c_str(), &before);
  storage.WriteString("Hoofdscherm\\A", "2");
  storage.Flush();
  struct stat after {};
  ::stat(SettingsFile().c_str(), &after);
  EXPECT_NE(Settings().find("<A>2</A>"), std::string::npos);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place, not rewritten in place
  EXPECT_EQ(ModeOf(SettingsFile()), 0640u);
  EXPECT_TRUE(Others().empty());
}

// A program killed while it saves (power cut, log-out that ends it hard)
// leaves a file that loads, with the values of one save or the next, never
// a mix and never a damaged file.
TEST_F(AppXMLFileStorageTest, KilledWhileSavingLeavesTheOldOrTheNewFile) {
  constexpr int kValues = 26;
  auto name = [](int i) { return "Hoofdscherm\\Value" + std::to_string(i) + "_Text"; };
  // Long values, so a save takes long enough to be caught in the middle.
  auto valueOf = [](const std::string& round) { return round + std::string(2000, 'x'); };
  // How long one save takes here (the slowest of a few), so that the kills
  // fall before, during and after saves.
  auto longestSave = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    TAppXMLFileStorage storage(SettingsFile());
    storage.Reload();
    for (int v = 0; v < kValues; ++v) storage.WriteString(name(v), valueOf("start"));
    storage.Flush();
    longestSave = std::max(longestSave, std::chrono::steady_clock::now() - start);
  }
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(longestSave).count() * 2 + 1;
  std::mt19937 random(20261213);
  std::set<std::string> seen;
  // 300 kills, unless a slow build (sanitizers) makes that take longer than
  // the time allowed; at least 100 then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int kills = 0;
  for (int kill = 0; kill < 300 && (kill < 100 || std::chrono::steady_clock::now() < deadline); ++kill) {
    ++kills;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      // Saves one round of values after the other until it is killed.
      for (int round = 0;; ++round) {
        TAppXMLFileStorage storage(SettingsFile());
        storage.SetFlushOnDestroy(false);
        storage.Reload();
        for (int i = 0; i < kValues; ++i)
          storage.WriteString(name(i), valueOf(std::to_string(kill) + "." + std::to_string(round)));
        storage.Flush();
      }
    }
    ::close(ready[1]);
    pollfd started{ready[0], POLLIN, 0};
    const bool running = ::poll(&started, 1, 10000) == 1;  // the child is past the fork
    ::close(ready[0]);
    if (running) std::this_thread::sleep_for(std::chrono::microseconds(random() % window));  // a random moment
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving program ended by itself";

    TAppXMLFileStorage storage(SettingsFile());
    storage.SetFlushOnDestroy(false);
    ASSERT_NO_THROW(storage.Reload()) << "after kill " << kill;
    const std::string first = storage.ReadString(name(0));
    ASSERT_EQ(first.size(), valueOf("").size() + first.find('x')) << "after kill " << kill;
    for (int i = 1; i < kValues; ++i) ASSERT_EQ(storage.ReadString(name(i)), first) << "after kill " << kill;
    seen.insert(first.substr(0, first.find('x')));
  }
  EXPECT_GE(kills, 100);
  // Saves did happen between the kills, not only starts.
  EXPECT_GT(seen.size(), 5u);
  // Each start removed what the kill before it left behind.
  EXPECT_THAT(Others(), IsEmpty());
}

// Temporary files of saves killed half-way go at the next start and at the
// next save; nothing else in the folder is touched, nor a temporary file
// that a save in progress still holds.
TEST_F(AppXMLFileStorageTest, StaleTemporaryFilesGoAtStartAndSave) {
  const std::vector<std::string> kept = {
      ".RidolaBackup.xml.Ab1",      // not six characters
      ".RidolaBackup.xml.Ab12345",  // nor seven
      ".RidolaBackup.xml.Ab-123",   // not a letter or digit
      ".Other.xml.Ab1234",          // another file's
      "RidolaBackup.xml.Ab1234",    // no leading dot
      ".RidolaBackup.xml.Dir123",   // a folder
      ".RidolaBackup.xml.Lnk123",   // a link, to a file of the user's
      ".RidolaBackup.xml.Busy12",   // locked: a save in progress
  };
  std::filesystem::create_directory(folder.Path(".RidolaBackup.xml.Dir123"));
  std::ofstream(folder.Path("mine.txt")) << "mine";
  std::filesystem::create_symlink(folder.Path("mine.txt"), folder.Path(".RidolaBackup.xml.Lnk123"));
  for (const std::string& name : kept) {
    if (!std::filesystem::exists(folder.Path(name))) std::ofstream(folder.Path(name)) << "x";
  }
  const int busy = ::open(folder.Path(".RidolaBackup.xml.Busy12").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  std::vector<std::string> expected = kept;
  expected.push_back("mine.txt");
  std::sort(expected.begin(), expected.end());
  auto others = [this] {
    std::vector<std::string> names = Others();
    std::sort(names.begin(), names.end());
    return names;
  };

  std::ofstream(folder.Path(".RidolaBackup.xml.Ab1234")) << "half a save";
  TAppXMLFileStorage storage;
  storage.Reload();  // the start
  EXPECT_EQ(others(), expected);

  std::ofstream(folder.Path(".RidolaBackup.xml.zZ0099")) << "half a save";
  storage.WriteString("Hoofdscherm\\A", "1");
  storage.Flush();
  EXPECT_EQ(others(), expected);
  EXPECT_NE(Settings().find("<A>1</A>"), std::string::npos);
  EXPECT_EQ(folder.Read("mine.txt"), "mine");
  ::close(busy);
}

TEST_F(AppXMLFileStorageTest, FailedWriteKeepsTheOldFile) {
  TAppXMLFileStorage storage;
  storage.Reload();
  storage.WriteString("Hoofdscherm\\A", "old");
  storage.Flush();
  const std::string old = Settings();

  // A full disk, as far as this process can tell: files may not grow past 100 bytes.
  storage.WriteString("Hoofdscherm\\A", std::string(4096, 'n'));
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::string error;
  try {
    storage.Flush();
  } catch (const EFileError& e) {
    error = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(error, "Cannot write file \"" + SettingsFile() + "\". File too large");
  EXPECT_EQ(Settings(), old);
  EXPECT_TRUE(Others().empty());
}

TEST_F(AppXMLFileStorageTest, UnwritablePlaceRaisesTheSystemText) {
  folder.Write("plain", "x");
  TAppXMLFileStorage storage(folder.Path("plain/sub/RidolaBackup.xml"));
  storage.Reload();
  storage.WriteString("Hoofdscherm\\A", "1");
  if (const auto e = test::Caught<EFileError>([&] { storage.Flush(); })) {
    EXPECT_EQ(std::string(e->what()), "Cannot create folder \"" + folder.Path("plain/sub") + "\". Not a directory");
  }
  storage.SetFlushOnDestroy(true);  // and the destructor swallows the same error
}

// The program's folder takes no new files, but the settings file is this
// user's to write: flushing still saves the values.
TEST_F(AppXMLFileStorageTest, WritableFileInALockedFolderIsStillSaved) {
  folder.Write("RidolaBackup.xml", "<Configuration/>");
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();  // a privileged user would pass every check
  ASSERT_EQ(::chown(SettingsFile().c_str(), user, static_cast<gid_t>(-1)), 0);
  ::chmod(SettingsFile().c_str(), 0600);
  ::chmod(folder.Path().c_str(), 0555);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    if (::setuid(user) == 0) {
      try {
        TAppXMLFileStorage storage;
        storage.Reload();
        storage.WriteString("Hoofdscherm\\A", "saved");
        storage.Flush();
        code = 0;
      } catch (...) {
        code = 2;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(folder.Path().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(Settings().find("<A>saved</A>"), std::string::npos);
  EXPECT_TRUE(Others().empty());
}

TEST_F(AppXMLFileStorageTest, CreatesMissingFolders) {
  {
    TAppXMLFileStorage storage(folder.Path("a/b/settings.xml"));
    storage.Reload();
    storage.WriteBoolean("Hoofdscherm\\B", true);
  }
  EXPECT_NE(folder.Read("a/b/settings.xml").find("<B>TRUE</B>"), std::string::npos);
}

TEST_F(AppXMLFileStorageTest, ReadOnlyFileIsNeverWritten) {
  const std::string content = "<Configuration><Hoofdscherm><A>1</A></Hoofdscherm></Configuration>";
  folder.Write("RidolaBackup.xml", content);
  ::chmod(SettingsFile().c_str(), 0444);
  {
    TAppXMLFileStorage storage;
    storage.Reload();
    EXPECT_TRUE(storage.PhysicalReadOnly());
    EXPECT_TRUE(storage.ReadOnly());
    EXPECT_EQ(storage.ReadInteger("Hoofdscherm\\A"), 1);
    storage.WriteInteger("Hoofdscherm\\A", 2);  // skipped
    storage.WriteInteger("Hoofdscherm\\B", 3);
    EXPECT_EQ(storage.ReadInteger("Hoofdscherm\\A"), 1);
    EXPECT_FALSE(storage.ValueStored("Hoofdscherm\\B"));
    storage.Flush();
  }
  EXPECT_EQ(Settings(), content);
  EXPECT_EQ(ModeOf(SettingsFile()), 0444u);
}

TEST_F(AppXMLFileStorageTest, MalformedFileRaisesAndStaysUntouched) {
  const std::string content = "<Configuration><Hoofdscherm><A>1</B></Hoofdscherm></Configuration>";
  folder.Write("RidolaBackup.xml", content);
  {
    TAppXMLFileStorage storage;
    if (const auto e = test::Caught<ESimpleXMLError>([&] { storage.Reload(); })) {
      EXPECT_STREQ(e->what(), "Invalid XML Element: Erroneous end of tag, expecting </A> but </B> found");
    }
    storage.WriteInteger("Hoofdscherm\\A", 2);
    storage.Flush();
  }
  EXPECT_EQ(Settings(), content);
}

TEST_F(AppXMLFileStorageTest, UnreadableFileRaisesTheSystemText) {
  std::filesystem::create_directory(SettingsFile());  // unreadable as a file, even for a privileged user
  TAppXMLFileStorage storage;
  if (const auto e = test::Caught<EFileError>([&] { storage.Reload(); })) {
    EXPECT_EQ(std::string(e->what()), "Cannot open file \"" + SettingsFile() + "\". Is a directory");
  }
  // A pipe in the file's place neither hangs the start nor is written over.
  std::filesystem::remove(SettingsFile());
  ASSERT_EQ(::mkfifo(SettingsFile().c_str(), 0600), 0);
  {
    TAppXMLFileStorage piped;
    EXPECT_THROW(piped.Reload(), EFileError);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(SettingsFile()));
}

TEST_F(AppXMLFileStorageTest, MissingFileGivesDefaultsAndTheEndCreatesIt) {
  {
    TAppXMLFileStorage storage;
    storage.Reload();
    EXPECT_EQ(storage.ReadInteger("Hoofdscherm\\FormVersion", 0), 0);
    EXPECT_EQ(storage.ReadString("Hoofdscherm\\P_KOSID_Text", "dflt"), "dflt");
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  }
  EXPECT_EQ(Settings(), "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration/>\r\n");
}

TEST_F(AppXMLFileStorageTest, ForeignRootKeepsDefaultsAndGainsConfiguration) {
  folder.Write("RidolaBackup.xml", "<Settings><Hoofdscherm><Dagen_Value>5</Dagen_Value></Hoofdscherm></Settings>");
  {
    TAppXMLFileStorage storage;
    storage.Reload();
    EXPECT_EQ(storage.ReadInteger("Hoofdscherm\\Dagen_Value", 1), 1);
    storage.WriteInteger("Hoofdscherm\\Dagen_Value", 2);
  }
  EXPECT_EQ(Settings(),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
            "<Settings>\r\n"
            "  <Hoofdscherm>\r\n"
            "    <Dagen_Value>5</Dagen_Value>\r\n"
            "  </Hoofdscherm>\r\n"
            "  <Configuration>\r\n"
            "    <Hoofdscherm>\r\n"
            "      <Dagen_Value>2</Dagen_Value>\r\n"
            "    </Hoofdscherm>\r\n"
            "  </Configuration>\r\n"
            "</Settings>\r\n");
}

// A value whose element also holds a value below it ("Hoofdscherm\Server"
// beside "Hoofdscherm\Server\Poort") is there at every start, each of
// which reads the file and writes it at its end.
TEST_F(AppXMLFileStorageTest, ValueWithAValueBelowItSurvivesEveryStart) {
  for (const std::string value : {"smtp.a.nl", "  ", "a < b & \"c\"", "line 1\r\nline 2"}) {
    SCOPED_TRACE(value);
    std::filesystem::remove(SettingsFile());
    {
      TAppXMLFileStorage storage;
      storage.Reload();
      storage.WriteString("Hoofdscherm\\Server", value);
      storage.WriteString("Hoofdscherm\\Server\\Poort", "21");
    }
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      TAppXMLFileStorage storage;
      storage.Reload();
      EXPECT_EQ(storage.ReadString("Hoofdscherm\\Server", "missing"), value);
      EXPECT_EQ(storage.ReadString("Hoofdscherm\\Server\\Poort", "missing"), "21");
    }
  }
}

TEST_F(AppXMLFileStorageTest, SymbolicLinkIsFollowed) {
  folder.Write("real.xml", "<Configuration/>");
  std::filesystem::create_symlink(folder.Path("real.xml"), SettingsFile());
  {
    TAppXMLFileStorage storage;
    storage.Reload();
    storage.WriteString("Hoofdscherm\\A", "x");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(SettingsFile()));
  EXPECT_NE(folder.Read("real.xml").find("<A>x</A>"), std::string::npos);
}

}  // namespace
}  // namespace ridola
