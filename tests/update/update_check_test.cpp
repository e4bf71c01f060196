/*
 * Exercises the update check and the update download end to end against local servers. TAppUpdate
 * reads a descriptor over HTTP, compares its version with the running one and talks to the user
 * only through the callbacks FakeUser supplies. TUpdateDownload fetches the named file into the
 * program's TempDownloads folder, checks a checksum and hands the file to the updater.
 * UpdateFixture gives every test a fresh temporary root, points the executable path and TMPDIR
 * into it, starts a Python file server on the first Serve call and undoes all of it in TearDown.
 * Scripted servers and a fault proxy supply broken answers, and each test checks what the user was
 * told, what was started and that no files were left behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/executable_folder.h"
#include "platform/process_start.h"
#include "platform/pump.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/file_bytes.h"
#include "tests/support/http_peer.h"
#include "tests/support/http_script_server.h"
#include "update/app_update.h"
#include "update/update_download.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::HttpScript;
using test::HttpScriptServer;
using test::HttpStep;
using test::ReadAll;

// Expected texts are compared exactly with what FakeUser records, so tests append the same "
// [info]" or " [error]" suffix that ShowMessage adds.
const std::string kNothingNew = "Er is geen nieuwe versie beschikbaar.";
const std::string kAskWebsite = "Er is geen nieuwe versie beschikbaar.\rWenst u de website te openen?";
const std::string kStarting = "Kovat Ridola\u00AE LiveUpdate gaat nu starten";
const std::string kDamaged = "De download is beschadigd.";

// Plays the user: records what the program shows, answers questions from a list.
struct FakeUser {
  // Every text the program shows or asks and every URL it opens is kept in order, so a test can
  // compare whole sequences rather than counts.
  std::vector<std::string> messages, questions, opened;
  // Answers are consumed front first; once the list is empty every further question is answered
  // No.
  std::vector<bool> answers;
  // Each entry is the program path and its single argument, as StartProgram received them.
  std::vector<std::pair<std::string, std::string>> started;
  // freedBoxes rises only when the last copy of the handle returned by ShowDownloadBox is
  // destroyed, so it equals downloadBoxes exactly when every dialog was released.
  int terminated = 0, notifyBoxes = 0, downloadBoxes = 0, freedBoxes = 0;
  // Both hooks run while the box is shown, which lets a test inspect the box or press its buttons
  // before the call that showed it returns.
  std::function<void(TUpdateNotification&)> onNotify;
  std::function<void(TUpdateDownload&)> onDownload;

  // The callbacks capture this, so the FakeUser must outlive the checker or download using them.
  // Assigning user_ = FakeUser() keeps the same address, so callbacks handed out earlier see the
  // fresh state.
  TUpdateUserInterface Ui() {
    TUpdateUserInterface ui;
    ui.ShowMessage = [this](const std::string& text, TMessageIcon icon) {
      // Folding the icon into the text lets one vector comparison check both the wording and the
      // icon.
      messages.push_back(text + (icon == TMessageIcon::Error ? " [error]" : " [info]"));
    };
    ui.AskYesNo = [this](const std::string& text) {
      questions.push_back(text);
      // With no answers left the question reads as No, and the list is left untouched.
      bool answer = !answers.empty() && answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return answer;
    };
    ui.OpenUrl = [this](const std::string& url) { opened.push_back(url); };
    ui.StartProgram = [this](const std::string& program, const std::string& argument) {
      started.emplace_back(program, argument);
    };
    ui.TerminateApplication = [this] { ++terminated; };
    ui.ShowNotifyBox = [this](TUpdateNotification& box) {
      ++notifyBoxes;
      if (onNotify) onNotify(box);
    };
    ui.ShowDownloadBox = [this](TUpdateDownload& download) {
      ++downloadBoxes;
      if (onDownload) onDownload(download);
      // The handle owns a null pointer with a custom deleter; std::shared_ptr calls that deleter
      // even for null, so releasing the dialog is counted without any real object behind it.
      return std::shared_ptr<void>(nullptr, [this](void*) { ++freedBoxes; });
    };
    return ui;
  }
};

// A program folder with TempDownloads, a site served over HTTP, and a
// temporary folder watched for left-over "AU" files.
class UpdateFixture : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name; the
  // ASSERT ends SetUp if it cannot be made.
  void SetUp() override {
    char pattern[] = "/tmp/ridola-upd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // site holds what the Python server serves, program/TempDownloads is where downloads must land
    // and tmp becomes TMPDIR, so stray temporary files can be counted.
    for (const char* folder : {"/site/liveupdate/RidolaBackup", "/program/TempDownloads", "/tmp"})
      fs::create_directories(root_ + folder);
    // With the executable at root/program/RidolaBackup, the program folder the code derives
    // (TempDownloads, RidolaUpdater, Backups) falls inside the temporary root, as the later
    // expectations require.
    OverrideExecutablePath(root_ + "/program/RidolaBackup");
    // The previous TMPDIR is saved for TearDown; an unset variable and an empty one are both
    // restored as unset.
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    // A pump installed by a test captures that test's locals by reference, so it is removed before
    // any later code could call it.
    InstallPumpFunction(nullptr);
    // The server is stopped before its folder is deleted below.
    peer_.reset();
    OverrideExecutablePath("");
    if (oldTmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
    fs::remove_all(root_);
  }
  // The path must start with '/'. The ofstream does not create folders, so only paths whose parent
  // exists can be written; SetUp makes just site/liveupdate/RidolaBackup.
  void Site(const std::string& path, const std::string& content) {
    std::ofstream(root_ + "/site" + path, std::ios::binary) << content;
  }
  // The server starts lazily on the first call and is then shared by every later call in the test,
  // so files written after it starts are still served, read from disk on each request.
  std::string Serve(const std::string& path) {
    if (!peer_) peer_ = std::make_unique<test::HttpPeer>(test::HttpPeer::PythonHttpServer, root_ + "/site");
    return peer_->Url(path);
  }
  // True when the check left no temporary file in the TMPDIR folder set up in SetUp.
  bool TempFolderEmpty() const { return fs::is_empty(root_ + "/tmp"); }
  // Lists file names only, so tests can check that failed downloads leave nothing and successful
  // ones exactly one file.
  std::vector<std::string> Downloads() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ + "/program/TempDownloads"))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // oldTmp_ holds TMPDIR from before SetUp; root_ is the mkdtemp folder that TearDown removes.
  std::string root_, oldTmp_;
  std::unique_ptr<test::HttpPeer> peer_;
  FakeUser user_;
};

class UpdateCheckTest : public UpdateFixture {
 protected:
  // The descriptor URL always points at the same served path, so each test case changes the
  // descriptor just by rewriting that file. UpdatePageURL is the fallback page that tests expect
  // to be offered or opened.
  TAppUpdate Checker(const std::string& running) {
    TAppUpdate update;
    update.SetApplicationName("RidolaBackup");
    update.Version = running;
    update.UpdateFileURL = Serve("/liveupdate/RidolaBackup/Updates.txt");
    update.UpdatePageURL = "http://www.example.test/";
    update.UI = user_.Ui();
    return update;
  }
};

// The descriptor puts another program's section with a higher version first, so the test shows
// only the RidolaBackup section is used; the quoted ReadmeFileURL must still resolve, and the
// readme's CRLF endings arrive as LF.
TEST_F(UpdateCheckTest, NewerVersionShowsTheNotificationWithDescriptorAndReadme) {
  Site("/readme.txt", "Nieuw in 9.0.10:\r\n- sneller\r\n");
  Site("/liveupdate/RidolaBackup/Updates.txt",
       "[Other]\r\nVersion=99.0\r\n[RidolaBackup]\r\nVersion=9.0.10.0\r\n"
       "DownloadFileURL=" +
           Serve("/Setup9010.exe") + "\r\nReadmeFileURL=\"" + Serve("/readme.txt") +
           "\"\r\nMD5Hash=ABC\r\nSHA1Hash=DEF\r\nCRC32Hash=0123ABCD\r\n");
  TAppUpdate update = Checker("9.0.2.0");
  update.HashType = THashType::MD5;
  update.ProxyAddress = "";
  // Runs while the notification is shown, then presses the web page button, which must open the
  // fallback page because the descriptor names none.
  user_.onNotify = [&](TUpdateNotification& box) {
    EXPECT_EQ(box.Values.Version, "9.0.10.0");
    EXPECT_EQ(box.Values.DownloadFileURL, Serve("/Setup9010.exe"));
    EXPECT_EQ(box.Values.UpdatePageURL, "http://www.example.test/");  // the component's fallback
    EXPECT_EQ(box.Values.MD5Hash, "ABC");
    EXPECT_EQ(box.Values.SHA1Hash, "DEF");
    EXPECT_EQ(box.Values.CRC32Hash, "0123ABCD");
    EXPECT_EQ(box.Readme, "Nieuw in 9.0.10:\n- sneller\n");
    EXPECT_TRUE(box.DownloadEnabled);
    EXPECT_EQ(box.HashType, THashType::MD5);
    // The request agent carries the application name set in Checker.
    EXPECT_EQ(box.HttpClient1.Agent, "Mozilla/4.0 (compatible; RidolaBackup)");
    box.OpenWebPageButtonClick();
  };
  // True means a newer version was offered; the notification box counts once and no message is
  // shown.
  EXPECT_TRUE(update.CheckForUpdate(false));
  EXPECT_EQ(user_.notifyBoxes, 1);
  EXPECT_EQ(user_.opened, std::vector<std::string>{"http://www.example.test/"});
  EXPECT_TRUE(user_.messages.empty());
  EXPECT_TRUE(TempFolderEmpty());
}

// Each row gives the running version, the descriptor text, whether the check is silent, the answer
// to any question and what should be offered, shown, asked and opened.
TEST_F(UpdateCheckTest, VersionDecisionAndWhatTheUserIsTold) {
  struct Case {
    std::string name, running, descriptor;
    bool silent, answer, offered;
    std::vector<std::string> messages, questions, opened;
  } cases[] = {
      {"numeric fields", "9.0.1.2", "[RidolaBackup]\nVersion=9.0.1.10\n", false, false, true, {}, {}, {}},
      {"no version resource", "", "[RidolaBackup]\nVersion=1\n", false, false, true, {}, {}, {}},
      {"same version",
       "9.0.1.0",
       "[RidolaBackup]\nVersion=9.0.1.0\nUpdatePageURL=http://p/\n",
       false,
       false,
       false,
       {kNothingNew + " [info]"},
       {},
       {}},
      {"older offered",
       "9.0.10.0",
       "[RidolaBackup]\nVersion=9.0.2.0\n",
       false,
       false,
       false,
       {kNothingNew + " [info]"},
       {},
       {}},
      {"other program only",
       "9.0.1.0",
       "[SomethingElse]\nVersion=10\n",
       false,
       true,
       false,
       {},
       {kAskWebsite},
       {"http://www.example.test/"}},
      {"answered no", "9.0.1.0", "[SomethingElse]\nVersion=10\n", false, false, false, {}, {kAskWebsite}, {}},
      {"silent", "9.0.1.0", "[RidolaBackup]\nVersion=9.0.1.0\n", true, false, false, {}, {}, {}},
      {"silent without version", "9.0.1.0", "", true, false, false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the recorded state in place; the callbacks given to earlier checkers still point at
    // this same object.
    user_ = FakeUser();
    user_.answers = {c.answer};
    Site("/liveupdate/RidolaBackup/Updates.txt", c.descriptor);
    TAppUpdate update = Checker(c.running);
    EXPECT_EQ(update.CheckForUpdate(c.silent), c.offered);
    EXPECT_EQ(user_.notifyBoxes, c.offered ? 1 : 0);
    EXPECT_EQ(user_.messages, c.messages);
    EXPECT_EQ(user_.questions, c.questions);
    EXPECT_EQ(user_.opened, c.opened);
  }
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(UpdateCheckTest, FetchFailuresShowMisluktAndCleanUp) {
  // No descriptor: nothing is read, the fallback page is offered.
  {
    // No descriptor has been written yet, so the server answers not found and the check falls back
    // to asking about the website; answering No opens nothing.
    user_.answers = {false};
    TAppUpdate update = Checker("9.0.1.0");
    EXPECT_FALSE(update.CheckForUpdate(false));
    EXPECT_EQ(user_.questions, std::vector<std::string>{kAskWebsite});
  }
  // The release notes are missing: the notification still comes, with the failure.
  {
    user_ = FakeUser();
    // The descriptor names release notes the server does not have and no download file; the
    // notification must still appear, carrying the failure text as its readme, with download
    // disabled.
    Site("/liveupdate/RidolaBackup/Updates.txt",
         "[RidolaBackup]\nVersion=9.1\nReadmeFileURL=" + Serve("/gone.txt") + "\n");
    TAppUpdate update = Checker("9.0.1.0");
    std::string readme;
    bool downloadEnabled = true;
    user_.onNotify = [&](TUpdateNotification& box) {
      readme = box.Readme;
      downloadEnabled = box.DownloadEnabled;
    };
    EXPECT_TRUE(update.CheckForUpdate(false));
    EXPECT_EQ(readme, "Mislukt: 404 File not found");
    EXPECT_FALSE(downloadEnabled);
  }
  // No descriptor address: no request, the plain message.
  {
    user_ = FakeUser();
    TAppUpdate update = Checker("9.0.1.0");
    // With an empty descriptor address the check makes no request and shows the plain nothing-new
    // message.
    update.UpdateFileURL.clear();
    EXPECT_FALSE(update.CheckForUpdate(false));
    EXPECT_EQ(user_.messages, std::vector<std::string>{kNothingNew + " [info]"});
  }
  // A temporary folder that does not exist: the error reaches the caller.
  {
    user_ = FakeUser();
    TAppUpdate update = Checker("9.0.1.0");
    // TMPDIR now points at a folder that does not exist, and the resulting EStreamError must reach
    // the caller; the next line restores TMPDIR so the final check and TearDown see the real
    // folder.
    setenv("TMPDIR", (root_ + "/no-such-folder").c_str(), 1);
    EXPECT_THROW(update.CheckForUpdate(false), EStreamError);
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
  }
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(UpdateCheckTest, OversizedDescriptorOrReleaseNotesAreRefused) {
  // A descriptor that starts right but goes on past 1 MiB is not read at all,
  // and the user is told why rather than that there is nothing new.
  {
    // The descriptor is 1,048,576 semicolons plus its header, so the whole answer exceeds the 1
    // MiB limit named in the error even though its start is valid.
    Site("/liveupdate/RidolaBackup/Updates.txt",
         "[RidolaBackup]\nVersion=9.1\n" + std::string(1024 * 1024, ';') + "\n");
    user_.answers = {false};
    TAppUpdate update = Checker("9.0.1.0");
    EXPECT_FALSE(update.CheckForUpdate(false));
    EXPECT_EQ(user_.notifyBoxes, 0);
    EXPECT_TRUE(user_.questions.empty());
    EXPECT_EQ(user_.messages, std::vector<std::string>{
                                  "Controle op een nieuwe versie mislukt: Response larger than 1048576 bytes [error]"});
  }
  // Release notes past 2 MiB: the notification comes with the failure instead.
  {
    user_ = FakeUser();
    // 2,097,153 bytes is one byte past the 2 MiB limit for release notes; the notification still
    // comes, with the error as its readme.
    Site("/notes.txt", std::string(2 * 1024 * 1024 + 1, 'n'));
    Site("/liveupdate/RidolaBackup/Updates.txt",
         "[RidolaBackup]\nVersion=9.1\nReadmeFileURL=" + Serve("/notes.txt") + "\n");
    TAppUpdate update = Checker("9.0.1.0");
    std::string readme;
    user_.onNotify = [&](TUpdateNotification& box) { readme = box.Readme; };
    EXPECT_TRUE(update.CheckForUpdate(false));
    EXPECT_EQ(readme, "Mislukt: 404 Response larger than 2097152 bytes");
  }
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(UpdateCheckTest, ProgramIsCopiedIntoBackups) {
  // Writes the file at the overridden executable path, which CopyProgramToBackups copies into
  // program/Backups; the second copy must replace the first.
  std::ofstream(root_ + "/program/RidolaBackup") << "version one";
  EXPECT_TRUE(CopyProgramToBackups());
  std::ofstream(root_ + "/program/RidolaBackup") << "version two";
  EXPECT_TRUE(CopyProgramToBackups());  // replaces the first copy
  std::ifstream copy(root_ + "/program/Backups/RidolaBackup");
  std::string text;
  std::getline(copy, text);
  EXPECT_EQ(text, "version two");
}

TEST(StartDetached, PassesTheArgumentAsItIsWithoutAShell) {
  char pattern[] = "/tmp/ridola-start-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // The name contains quotes, a command substitution and a semicolon, all of which a shell would
  // interpret; the file appears under this exact name only if the argument reaches touch
  // unchanged.
  const std::string file = std::string(pattern) + "/it's a \"file\" $(true);";
  EXPECT_TRUE(StartDetached("/usr/bin/touch", {file}));
  // The child runs detached, so the test polls up to 200 times 10 ms, two seconds in all, for the
  // file to appear.
  for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(file));
  // A program that does not exist makes StartDetached return false.
  EXPECT_FALSE(StartDetached(std::string(pattern) + "/no-such-program", {}));
  fs::remove_all(pattern);
}

// ---- the download ----------------------------------------------------------

class UpdateDownloadTest : public UpdateFixture {
 protected:
  // Only the URL is set; the hash type and checksums keep their defaults unless a test overrides
  // them.
  TDownloadRequest Request(const std::string& url) {
    TDownloadRequest request;
    request.DownloadFileURL = url;
    return request;
  }
  // The path a successful download is expected to occupy inside the program's TempDownloads
  // folder.
  std::string Target(const std::string& name) const { return root_ + "/program/TempDownloads/" + name; }
};

TEST_F(UpdateDownloadTest, VerifiedDownloadIsHandedToTheUpdater) {
  // 300,000 bytes of value i*31/7 truncated to char; the checksums below belong to exactly this
  // content.
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 / 7);
  Site("/Setup902.exe", content);
  // Checksums of this content by md5sum, sha1sum and Python's zlib.crc32.
  struct Case {
    THashType type;
    std::string hash;
  } cases[] = {
      {THashType::None, ""},
      {THashType::CRC32, "d6d4a8ae"},
      {THashType::MD5, "f670785058081f1c1cddc987679e9b9e"},  // lower case is the same checksum
      {THashType::SHA1, "C0C35E7B0B3EE7A9D86E1267C7AC0492ADBAE40B"},
  };
  // All three checksum fields get the same string, so only the one the hash type selects can
  // decide; the None row has all three empty.
  for (const Case& c : cases) {
    user_ = FakeUser();
    TDownloadRequest request = Request(Serve("/Setup902.exe"));
    request.HashType = c.type;
    request.CRC32Hash = request.MD5Hash = request.SHA1Hash = c.hash;
    TUpdateDownload download(request, user_.Ui());
    std::string shownTransfer;
    // Runs when the dialog first shows, before any bytes arrive. 300,000 bytes shows as 292 KB
    // because 300,000 / 1024 = 292.97 is truncated.
    user_.onDownload = [&](TUpdateDownload& d) {
      shownTransfer = d.View().TransferLabel;
      EXPECT_TRUE(d.View().TimerEnabled);
      EXPECT_EQ(d.View().StatusLabel, "Download bestand");
      EXPECT_EQ(d.View().FileLabel, "Setup902.exe");
    };
    EXPECT_TRUE(download.Run());
    EXPECT_EQ(shownTransfer, "0 B of 292 KB (0%)");
    EXPECT_EQ(download.View().TransferLabel, "292 KB of 292 KB (100%)");
    // The progress position counts bytes, so at the end it equals the file size.
    EXPECT_EQ(download.View().ProgressPosition, 300000);
    EXPECT_FALSE(download.View().TimerEnabled);
    EXPECT_EQ(user_.messages, std::vector<std::string>{kStarting + " [info]"});
    EXPECT_EQ(user_.terminated, 1);
    ASSERT_EQ(user_.started.size(), 1u);
    // The updater is the RidolaUpdater beside the program, started with the downloaded file as its
    // argument, after which the application is asked to end once.
    EXPECT_EQ(user_.started[0].first, root_ + "/program/RidolaUpdater");
    EXPECT_EQ(user_.started[0].second, Target("Setup902.exe"));
    EXPECT_EQ(user_.freedBoxes, 1);
    std::ifstream file(Target("Setup902.exe"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), content);
  }
}

// With Strongest only the strongest checksum the descriptor fills in counts, SHA-1 before MD5
// before CRC-32, and a wrong strongest one fails even when weaker ones match. When none is given
// the download still installs.
TEST_F(UpdateDownloadTest, StrongestChecksumTheDescriptorNamesDecides) {
  const std::string content = "the new version\n";
  Site("/Setup.tar.gz", content);
  // Checksums of this content by sha1sum, md5sum and Python's zlib.crc32.
  const std::string sha1 = "FE3170ECF7755E7721C241969E27AFCBB36FD771", md5 = "00388BE8E33C9876B88AA7CBE96EFDBD";
  const std::string crc = "F2F85813", wrongSha1(40, '0'), wrongMd5(32, '0'), wrongCrc = "00000000";
  struct Case {
    std::string name, sha1, md5, crc;
    bool installs;
  } cases[] = {
      {"sha-1 wins over wrong others", sha1, wrongMd5, wrongCrc, true},
      {"wrong sha-1 is not saved by the others", wrongSha1, md5, crc, false},
      {"md5 before crc-32", "", md5, wrongCrc, true},
      {"wrong md5", "", wrongMd5, crc, false},
      {"crc-32 alone", "", "", crc, true},
      {"wrong crc-32 alone", "", "", wrongCrc, false},
      {"no checksum at all still updates", "", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user_ = FakeUser();
    TDownloadRequest request = Request(Serve("/Setup.tar.gz"));
    request.HashType = THashType::Strongest;
    request.SHA1Hash = c.sha1;
    request.MD5Hash = c.md5;
    request.CRC32Hash = c.crc;
    TUpdateDownload download(request, user_.Ui());
    EXPECT_EQ(download.Run(), c.installs);
    EXPECT_EQ(user_.started.size(), c.installs ? 1u : 0u);
    EXPECT_EQ(user_.messages,
              std::vector<std::string>{(c.installs ? kStarting : kDamaged) + (c.installs ? " [info]" : " [error]")});
    // A download that fails its checksum is removed, so TempDownloads holds a file only when the
    // updater was started.
    EXPECT_EQ(Downloads().size(), c.installs ? 1u : 0u);
    // Every case downloads to the same name, so the kept file is removed before the next case.
    fs::remove(Target("Setup.tar.gz"));
  }
}

TEST_F(UpdateDownloadTest, FailedDownloadsLeaveNothingAndStartNothing) {
  // The first scripted answer serves the size query, the later ones the GET, following any
  // redirect. When the size query fails, no dialog is shown at all.
  const std::string head10 = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n";
  struct Case {
    std::string name;
    std::vector<HttpScript> scripts;
    THashType type;
    std::string hash;
    int downloadBoxes;
    std::string status;
    std::vector<std::string> messages;
  } cases[] = {
      {"checksum mismatch",
       {Answer(head10), Answer(head10 + "0123456789")},
       THashType::MD5,
       "00000000000000000000000000000000",
       1,
       "Download bestand",
       {kDamaged + " [error]"}},
      {"ends before its length",
       {Answer(head10), Answer(head10 + "01234")},
       THashType::None,
       "",
       1,
       "Download bestand",
       {kDamaged + " [error]"}},
      {"answer 404 to the get",
       {Answer(head10), Answer("HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")},
       THashType::None,
       "",
       1,
       "Mislukt: 404 Not Found",
       {}},
      {"relocated answer cut short",
       {Answer(head10), Answer("HTTP/1.0 302 Found\r\nLocation: /files/New.exe\r\n\r\n"),
        Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n01234")},
       THashType::None,
       "",
       1,
       "Download bestand",
       {kDamaged + " [error]"}},
      {"answer 401 to the get",
       {Answer(head10), Answer("HTTP/1.0 401 Unauthorized\r\nContent-Length: 10\r\n\r\nnot for u!")},
       THashType::None,
       "",
       1,
       "Mislukt: 401 Unauthorized",
       {}},
      {"relocation limit reached",
       {Answer(head10), Answer("HTTP/1.0 302 Found\r\nLocation: /again\r\nContent-Length: 10\r\n\r\nmoved away")},
       THashType::None,
       "",
       1,
       "Mislukt: 302 Found",
       {}},
      {"no size: head fails",
       {Answer("HTTP/1.0 404 Not Found\r\n\r\n")},
       THashType::None,
       "",
       0,
       "Download bestand",
       {}},
      {"no size: no length line",
       {Answer("HTTP/1.0 200 OK\r\nContent-Length:10\r\n\r\n")},
       THashType::None,
       "",
       0,
       "Download bestand",
       {}},
      {"no size: beyond 32 bits",
       {Answer("HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n")},
       THashType::None,
       "",
       0,
       "Download bestand",
       {}},
  };
  // An HTTP error status ends up in the dialog's status with no message box, while a body that is
  // short or fails its checksum leaves the status alone and shows the damaged message. The chunked
  // row announces a (hex for 10) bytes but sends 5, and 4294967296 is 2^32.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user_ = FakeUser();
    HttpScriptServer server(c.scripts);
    TDownloadRequest request = Request(server.Url("/files/Setup902.exe"));
    request.HashType = c.type;
    // Only the MD5 field is filled; the checksum row is the only one that uses it.
    request.MD5Hash = c.hash;
    TUpdateDownload download(request, user_.Ui());
    EXPECT_FALSE(download.Run());
    EXPECT_EQ(user_.downloadBoxes, c.downloadBoxes);
    // Every dialog shown must also be released, whatever way the download failed.
    EXPECT_EQ(user_.freedBoxes, c.downloadBoxes);
    EXPECT_EQ(download.View().StatusLabel, c.status);
    EXPECT_EQ(user_.messages, c.messages);
    EXPECT_TRUE(user_.started.empty());
    EXPECT_EQ(user_.terminated, 0);
    EXPECT_TRUE(Downloads().empty());
  }
}

TEST_F(UpdateDownloadTest, TimerTextsAndCancel) {
  // 5,120,000 bytes announced; 512,000 arrive, then the server stalls.
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 5120000\r\n\r\n";
  // The head announces 5,120,000 bytes, shown as 4 MB because 5,120,000 / 1,048,576 = 4.88 is
  // truncated; the GET sends 512,000 bytes and then holds the connection, so the download only
  // ends through cancelling.
  HttpScriptServer server(
      {Answer(head), {HttpStep::ReadRequest(), HttpStep::Reply(head + std::string(512000, 'x')), HttpStep::Hold()}});
  TUpdateDownload download(Request(server.Url("/Setup.exe")), user_.Ui());
  int64_t now = 1000000;
  // An injected clock lets the timer compute speed and times from fixed values rather than real
  // time.
  download.ClockMs = [&] { return now; };
  std::string initialTransfer;
  user_.onDownload = [&](TUpdateDownload& d) { initialTransfer = d.View().TransferLabel; };
  // The first cancel question is answered No and the second Yes.
  user_.answers = {false, true};
  int presses = 0;
  // The window's pump: the timer fires, then the user presses "AFBREKEN",
  // answers No, and on the next pump presses again and answers Yes.
  InstallPumpFunction([&] {
    // Waits until all 512,000 bytes have arrived, and does nothing after the second press so later
    // pumps leave the download alone.
    if (download.HttpClient1.ReceivedCount() < 512000 || presses == 2) return;
    if (presses++ == 0) {
      // 10 s for 512,000 bytes is 51,200 bytes a second, shown as 50 KB/sec; the 4,608,000 bytes
      // left then need 90 s, 00:01:30, and 500 KB of 4 MB is 10%.
      now += 10000;
      download.Timer1Timer();
      EXPECT_EQ(download.View().SpeedLabel, "50 KB/sec");
      EXPECT_EQ(download.View().ElapsedTimeLabel, "00:00:10");
      EXPECT_EQ(download.View().RemainingTimeLabel, "00:01:30");
      EXPECT_EQ(download.View().TransferLabel, "500 KB of 4 MB (10%)");
      // Answered No, so the download carries on with cancel and timer still enabled.
      download.CancelButtonClick();
      EXPECT_TRUE(download.View().CancelEnabled);
      EXPECT_TRUE(download.View().TimerEnabled);
    } else {
      // Answered Yes, so Run ends with the aborted message, cancel disabled and the partial file
      // removed.
      download.CancelButtonClick();
    }
  });
  EXPECT_FALSE(download.Run());
  EXPECT_EQ(initialTransfer, "0 B of 4 MB (0%)");
  EXPECT_EQ(user_.questions.size(), 2u);
  EXPECT_EQ(user_.messages, std::vector<std::string>{"De software update werd afgebroken. [error]"});
  EXPECT_FALSE(download.View().CancelEnabled);
  EXPECT_TRUE(user_.started.empty());
  EXPECT_TRUE(Downloads().empty());
}

// A transfer over before the timer's first second still ends with its own
// speed and times on the dialog, not the "0 KB/sec" it started with.
TEST_F(UpdateDownloadTest, ShortTransferEndsWithItsSpeed) {
  // 765,952 bytes is exactly 748 × 1024.
  Site("/Setup.tar.gz", std::string(765952, 'x'));  // 748 KB
  struct Case {
    int64_t elapsedMs;  // from the start to the end of the transfer
    const char* speed;
    const char* elapsed;
  } cases[] = {
      {800, "935 KB/sec", "00:00:00"},   // 957,440 bytes a second
      {2500, "299 KB/sec", "00:00:02"},  // 306,380 bytes a second
      {0, "730 MB/sec", "00:00:00"},     // within the clock's first millisecond
  };
  // Speed is bytes over elapsed time: 765,952 / 0.8 s = 957,440 bytes a second, 935 KB/sec. For 0
  // ms the expected 730 MB/sec matches one millisecond, 765,952,000 bytes a second divided by
  // 1,048,576.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsedMs);
    user_ = FakeUser();
    TUpdateDownload download(Request(Serve("/Setup.tar.gz")), user_.Ui());
    // The start is read first; every later reading is the end.
    int readings = 0;
    // The first clock reading is the start and every later one the end, so whichever reading ends
    // the transfer sees exactly elapsedMs.
    download.ClockMs = [&] { return int64_t{1000000} + (readings++ == 0 ? 0 : c.elapsedMs); };
    EXPECT_TRUE(download.Run());
    EXPECT_EQ(download.View().SpeedLabel, c.speed);
    EXPECT_EQ(download.View().ElapsedTimeLabel, c.elapsed);
    EXPECT_EQ(download.View().RemainingTimeLabel, "00:00:00");
    // Each case downloads to the same name, so the file is removed before the next one.
    fs::remove(Target("Setup.tar.gz"));
  }
}

TEST_F(UpdateDownloadTest, MissingFolderOrFileNameIsAnError) {
  // A URL ending in a slash names no file, and Run throws EStreamError.
  TUpdateDownload slash(Request("http://127.0.0.1:1/files/"), user_.Ui());
  EXPECT_THROW(slash.Run(), EStreamError);
  // Without TempDownloads the target path is empty and Run throws; neither case shows a dialog.
  fs::remove(root_ + "/program/TempDownloads");
  TUpdateDownload noFolder(Request("http://127.0.0.1:1/files/Setup.exe"), user_.Ui());
  EXPECT_EQ(noFolder.TargetPath(), "");
  EXPECT_THROW(noFolder.Run(), EStreamError);
  EXPECT_EQ(user_.downloadBoxes, 0);
}

// ---- through the fault proxy -------------------------------------------------

// The whole check and download against Python's http.server with the fault
// proxy in front, one fault per cell on one of the four requests. Every cell
// ends within the time-out plus a margin and tells what broke; nothing is
// left behind; the next check in the same process goes through.
struct UpdateFaultCell {
  const char* name;
  // Requests go through the proxy in this order, so the index picks which one the fault hits.
  int connection;  // 0 descriptor, 1 release notes, 2 size query, 3 download
  test::Fault fault;
  // The expected strings are searched for as substrings; an empty one is always found, so it
  // checks nothing there.
  std::string message;      // in what the user is told ("" nothing)
  std::string readme;       // in the notification's release notes ("" not shown)
  std::string status;       // in the download dialog's last status ("" not checked)
  // True for cells where the updater is still started despite the fault.
  bool handedOver = false;  // the download went through all the same
};

// Makes gtest print the cell's name when a test fails, rather than its bytes.
void PrintTo(const UpdateFaultCell& c, std::ostream* os) { *os << c.name; }

class UpdateFaults : public UpdateFixture, public ::testing::WithParamInterface<UpdateFaultCell> {
 protected:
  // Used as the check's read timeout and as the base of the time bound each cell must meet.
  static constexpr int kTimeoutMs = 1000;
};

TEST_P(UpdateFaults, EndInTimeSayWhatBrokeAndLeaveNothing) {
  using Kind = test::Fault::Kind;
  const UpdateFaultCell& c = GetParam();
  // The same 300,000 bytes as the verified download test, so the SHA-1 in the descriptor below
  // matches it.
  std::string release(300000, '\0');
  for (size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 31 / 7);
  Site("/RidolaBackup-9.1.tar.gz", release);
  Site("/notes.txt", "Nieuw in 9.1:\r\n- sneller\r\n");
  // Starts the file server so its port is known before the proxy is put in front of it.
  Serve("/");
  test::FaultProxy proxy(peer_->Port());
  // Every URL in the descriptor uses the proxy's base, so all four requests pass through it and
  // can be faulted.
  const std::string base = "http://127.0.0.1:" + std::to_string(proxy.Port());
  // sha1sum of the release
  Site("/liveupdate/RidolaBackup/Updates.txt",
       "[RidolaBackup]\r\nVersion=9.1\r\nDownloadFileURL=" + base + "/RidolaBackup-9.1.tar.gz\r\nReadmeFileURL=" +
           base + "/notes.txt\r\nSHA1Hash=C0C35E7B0B3EE7A9D86E1267C7AC0492ADBAE40B\r\n");
  // One full check. The notification hook records the readme and presses download, so the download
  // runs inside the check; the download hook records the dialog's status on every change, leaving
  // the last one. The return value is not used.
  const auto check = [&](std::string& readme, std::string& status) {
    TAppUpdate update;
    update.SetApplicationName("RidolaBackup");
    update.Version = "9.0.1.0";
    update.HashType = THashType::Strongest;
    update.UpdateFileURL = base + "/liveupdate/RidolaBackup/Updates.txt";
    update.ReadTimeoutMs = kTimeoutMs;
    update.UI = user_.Ui();
    user_.onNotify = [&](TUpdateNotification& box) {
      readme = box.Readme;
      box.DownloadButtonClick();
    };
    user_.onDownload = [&](TUpdateDownload& download) {
      download.OnChange = [&] { status = download.View().StatusLabel; };
    };
    update.CheckForUpdate(false);
  };

  test::FaultPlan plan{{}, c.fault, c.connection};
  // For download faults other than garbage, the client-bound side is set to act after 90,000
  // bytes, 3/10 of the 300,000-byte release, so the transfer is under way when the fault hits.
  if (c.connection == 3 && c.fault.kind != Kind::Garbage) plan.toClient.after = release.size() * 3 / 10;
  proxy.SetPlan(plan);
  std::string readme, status;
  const auto start = std::chrono::steady_clock::now();
  check(readme, status);
  // Each cell must end within the read timeout plus two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeoutMs) + std::chrono::seconds(2));
  // Exactly one fault must have fired during the check.
  EXPECT_EQ(1, proxy.Faults());
  std::string told;
  for (const std::string& m : user_.messages) told += m + "\n";
  if (c.message.empty()) {
    EXPECT_TRUE(told.empty()) << told;
  } else {
    EXPECT_NE(std::string::npos, told.find(c.message)) << told;
  }
  // Only cells expecting release notes expect the notification to appear.
  EXPECT_EQ(c.readme.empty() ? 0 : 1, user_.notifyBoxes);
  EXPECT_NE(std::string::npos, readme.find(c.readme)) << readme;
  EXPECT_NE(std::string::npos, status.find(c.status)) << status;
  EXPECT_EQ(c.handedOver ? 1u : 0u, user_.started.size());
  // Handed-over downloads are removed first, so the next checks see only files left by failures.
  for (const auto& [program, download] : user_.started) fs::remove(download);
  EXPECT_TRUE(Downloads().empty());
  EXPECT_TRUE(TempFolderEmpty());

  // With faults off, a second check in the same process must hand over the whole release and show
  // the notes with LF endings.
  proxy.PassAll();
  user_ = FakeUser();
  check(readme, status);
  // On failure the first message, or else the last status, says why.
  ASSERT_EQ(1u, user_.started.size()) << (user_.messages.empty() ? status : user_.messages.front());
  EXPECT_TRUE(ReadAll(user_.started.front().second) == release) << "the download is not whole";
  EXPECT_EQ("Nieuw in 9.1:\n- sneller\n", readme);
  fs::remove(user_.started.front().second);
  EXPECT_TRUE(TempFolderEmpty());
}

// In the cut cells, 10 counts bytes after the header end; the release notes are 26 bytes (15 for
// the first line with CRLF, 11 for the second), hence 10 of 26.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateFaults,
    ::testing::Values(
        UpdateFaultCell{"DescriptorStalls",
                        0,
                        {test::Fault::Kind::Stall, 0},
                        "Controle op een nieuwe versie mislukt: Read timed out. [error]",
                        "",
                        ""},
        UpdateFaultCell{"DescriptorCut",
                        0,
                        {test::Fault::Kind::Close, 10, "\r\n\r\n"},
                        "Controle op een nieuwe versie mislukt: onvolledig (10 van ",
                        "",
                        ""},
        UpdateFaultCell{
            "DescriptorReset", 0, {test::Fault::Kind::Reset, 0}, "Controle op een nieuwe versie mislukt: ", "", ""},
        UpdateFaultCell{"ReleaseNotesCut",
                        1,
                        {test::Fault::Kind::Close, 10, "\r\n\r\n"},
                        "LiveUpdate gaat nu starten",
                        "Mislukt: onvolledig (10 van 26 bytes ontvangen)",
                        "",
                        true},
        UpdateFaultCell{
            "DownloadCut", 3, {test::Fault::Kind::Close, 0, "\r\n\r\n"}, "De download is beschadigd.", "Nieuw", ""},
        UpdateFaultCell{"DownloadStalls",
                        3,
                        {test::Fault::Kind::Stall, 0, "\r\n\r\n"},
                        "",
                        "Nieuw",
                        "Mislukt: 404 Read timed out."},
        UpdateFaultCell{"DownloadGarbage",
                        3,
                        {test::Fault::Kind::Garbage, 1000, "\r\n\r\n"},
                        "De download is beschadigd.",
                        "Nieuw",
                        ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ridola
