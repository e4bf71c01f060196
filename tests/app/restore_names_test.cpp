// The restore browser of the real window against servers that list names
// which are not one plain file name: such a name is not shown, and a fetch
// can create or replace nothing outside the Restore folder, while a good
// name beside them is still fetched.
#include <QMessageBox>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "box_answers.h"
#include "datacenter_window_fixture.h"
#include "tests/net/scripted_ftp.h"
#include "tests/support/file_bytes.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/script_server.h"
#include "window_fixture.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using test::ReadAll;
using test::WriteAll;

constexpr const char* kGood = "RIDOLA_1234_maandag.BAK";

struct Hostile {
  const char* what;
  std::string name;
};

// A server that means harm lists these, the first one aiming at the
// program's settings file beside the Restore folder.
const std::vector<Hostile> kHostile = {
    {"parent folder", "../RidolaBackup.xml"},
    {"sub folder", "Export/x.BAK"},
    {"Windows separator", "..\\RidolaBackup.xml"},
    {"dot", "."},
    {"dot dot", ".."},
    {"NUL", std::string("RidolaBackup.xml\0.BAK", 21)},
    {"control character", "x\x1b[2Jy.BAK"},
};

// Every file, link and folder in the program folder outside Restore, with
// the files' bytes.
std::map<std::string, std::string> OutsideRestore(const std::string& root) {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (relative == "Restore") {
      it.disable_recursion_pending();
      continue;
    }
    found[relative] = it->is_symlink()        ? "link " + fs::read_symlink(it->path()).string()
                      : it->is_regular_file() ? ReadAll(it->path().string())
                                              : "folder";
  }
  return found;
}

std::vector<std::string> InRestore(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root + "Restore")) names.push_back(entry.path().filename());
  return names;
}

class RestoreNames : public WindowTest {
 protected:
  THoofdscherm& StartAt(std::uint16_t port) {
    THoofdscherm& w = Start();
    DatacenterAt(w, port);
    w.DataCenterTLS->setCurrentIndex(0);
    w.FTP.SetReadTimeout(5000);
    // What the hostile names aim at.
    WriteAll(folder.SettingsFile(), "<Configuration/>");
    WriteAll(folder.Path() + "Export/x.BAK", "local backup");
    return w;
  }
  std::vector<std::string> RestoreList() const {
    std::vector<std::string> names;
    for (int i = 0; i < window->SQLBestandenFTP->count(); ++i)
      names.push_back(window->SQLBestandenFTP->item(i)->text().toStdString());
    return names;
  }
};

// The detailed listing line of a name, as a Unix server writes it.
std::string UnixLine(const std::string& name, int size) {
  return "-rw-r--r-- 1 ftp ftp " + std::to_string(size) + " Jan 05 2025 " + name;
}

// A passive LIST over data connection `n` that lists the hostile names and
// the good one, in that order.
std::string HostileListing(int n) {
  const std::string data = "@" + std::to_string(n) + " ";
  std::string script = "< PASV\n> 227 Entering Passive Mode ({pasv" + std::to_string(n) + "})\n< LIST\n> 150 here\n";
  for (const Hostile& h : kHostile) script += data + ">raw " + test::ScriptText(UnixLine(h.name, 16) + "\r\n") + "\n";
  script += data + ">raw " + test::ScriptText(UnixLine(kGood, 6) + "\r\n") + "\n";
  return script + data + "close\n> 226 done\n";
}

TEST_F(RestoreNames, ListedNamesThatLeaveTheFolderAreNotShownAndTheGoodOneIsFetched) {
  // Connect and list; fetch the good name and list again.
  test::ScriptServer server(test::kLogin + "< CWD /\n> 250 ok\n" + HostileListing(1) + R"(
    < TYPE I
    > 200 ok
    < REST 1
    > 350 Restarting at 1
    < REST 0
    > 350 Restarting at 0
    < PASV
    > 227 Entering Passive Mode ({pasv2})
    < REST 0
    > 350 Restarting at 0
    < RETR RIDOLA_1234_maandag.BAK
    > 150 sending
    @2 >raw backup
    @2 close
    > 226 done
    < CWD /
    > 250 ok
    < TYPE A
    > 200 ok
  )" + HostileListing(3));
  THoofdscherm& w = StartAt(server.Port());
  w.DataCenterInlognaam->setText("u");
  w.DataCenterPaswoord->setText("p");
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  ASSERT_THAT(RestoreList(), ElementsAre(kGood)) << server.Errors();

  const auto before = OutsideRestore(folder.Path());
  w.SQLBestandenFTP->setCurrentRow(0);
  {
    BoxAnswers boxes({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok});
    QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
  }
  EXPECT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
  EXPECT_EQ(ReadAll(folder.Path() + "Restore/" + kGood), "backup");
  EXPECT_THAT(InRestore(folder.Path()), ElementsAre(kGood));
  EXPECT_EQ(OutsideRestore(folder.Path()), before);
  EXPECT_THAT(RestoreList(), ElementsAre(kGood));
}

// Should an entry with such a name ever reach the list, the fetch still
// refuses it before anything is asked of the server or written. The server
// here resolves "../RidolaBackup.xml" inside its own folder and would serve it.
TEST_F(RestoreNames, FetchOfANameThatLeavesTheFolderIsRefusedWhereThePathIsMade) {
  test::FtpPeer peer;
  peer.WriteFile("RidolaBackup.xml", "<Configuration>from the server</Configuration>");
  peer.WriteFile(kGood, "backup");
  THoofdscherm& w = StartAt(peer.Port());
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  ASSERT_THAT(RestoreList(), UnorderedElementsAre(kGood, "RidolaBackup.xml"));
  const auto before = OutsideRestore(folder.Path());
  for (const Hostile& h : kHostile) {
    auto* item = new QListWidgetItem(QString::fromStdString(h.name));
    item->setData(Qt::UserRole, qlonglong(16));  // the size the listing gave
    w.SQLBestandenFTP->addItem(item);
    w.SQLBestandenFTP->setCurrentItem(item);
    w.Logboek->clear();
    {
      BoxAnswers boxes({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok});
      QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
    }
    ASSERT_FALSE(w.LogboekLines().empty()) << h.what;
    EXPECT_THAT(w.LogboekLines().front(), HasSubstr("Bestandsnaam van de server niet bruikbaar: ")) << h.what;
    EXPECT_EQ(OutsideRestore(folder.Path()), before) << h.what;
    EXPECT_THAT(InRestore(folder.Path()), ::testing::IsEmpty()) << h.what;
    delete item;
  }
  // The connection is still good for a name that is one.
  w.SQLBestandenFTP->setCurrentItem(w.SQLBestandenFTP->findItems(kGood, Qt::MatchExactly).front());
  BoxAnswers boxes({QMessageBox::Yes});
  QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
  EXPECT_EQ(ReadAll(folder.Path() + "Restore/" + kGood), "backup");
}

}  // namespace
}  // namespace ridola
