#include "app/single_instance.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "qt_application.h"
#include "tests/support/peer_process.h"

namespace ridola {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Runs a later start's hand-over on its own thread while this thread
  // serves the first program's events, as two processes would.
  static bool HandOverServed(const TSingleInstance& later, int timeoutMs) {
    auto answer = std::async(std::launch::async, [&later, timeoutMs] { return later.HandOver(timeoutMs); });
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
      QCoreApplication::processEvents();
    return answer.get();
  }

  std::string folder = test::MakeTempFolder("ridola_single_") + "/";
};

TEST_F(SingleInstanceTest, LaterStartHandsOverToTheFirst) {
  TSingleInstance first(folder);
  int shown = 0;
  first.OnShow = [&shown] { ++shown; };
  ASSERT_TRUE(first.First());

  TSingleInstance later(folder);
  EXPECT_FALSE(later.First());
  EXPECT_TRUE(HandOverServed(later, 5000));
  EXPECT_EQ(shown, 1);
  // The first keeps listening for the next one.
  EXPECT_TRUE(HandOverServed(later, 5000));
  EXPECT_EQ(shown, 2);
}

TEST_F(SingleInstanceTest, FolderIsFreeAgainOnceTheFirstEnded) {
  std::string socket;
  {
    TSingleInstance first(folder);
    ASSERT_TRUE(first.First());
    socket = TSingleInstance::SocketPath(folder);
    EXPECT_TRUE(std::filesystem::exists(socket));
  }
  EXPECT_FALSE(std::filesystem::exists(socket));
  TSingleInstance next(folder);
  EXPECT_TRUE(next.First());
}

TEST_F(SingleInstanceTest, SocketLeftByADeadProgramIsTakenOver) {
  // A program killed outright leaves its socket file; the lock went with it.
  const std::string socket = TSingleInstance::SocketPath(folder);
  std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket.size(), sizeof address.sun_path);
  socket.copy(address.sun_path, socket.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::is_socket(socket));
  TSingleInstance first(folder);
  ASSERT_TRUE(first.First());
  int shown = 0;
  first.OnShow = [&shown] { ++shown; };
  TSingleInstance later(folder);
  EXPECT_TRUE(HandOverServed(later, 5000));
  EXPECT_EQ(shown, 1);
}

TEST_F(SingleInstanceTest, FirstThatDoesNotAnswerEndsTheWaitInTime) {
  // Another process holds the folder but listens nowhere (it hangs).
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  TSingleInstance later(folder);
  EXPECT_FALSE(later.First());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(later.HandOver(300));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(3));
  ::close(fd);
}

TEST_F(SingleInstanceTest, OtherFoldersAndUnreadableFoldersRunOnTheirOwn) {
  TSingleInstance first(folder);
  const std::string other = test::MakeTempFolder("ridola_single_other_") + "/";
  {
    TSingleInstance elsewhere(other);
    EXPECT_TRUE(elsewhere.First());
    EXPECT_NE(TSingleInstance::SocketPath(other), TSingleInstance::SocketPath(folder));
  }
  std::filesystem::remove_all(other);
  TSingleInstance missing(other);
  EXPECT_TRUE(missing.First());
}

}  // namespace
}  // namespace ridola
