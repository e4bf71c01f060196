#include "platform/pump.h"

#include <gtest/gtest.h>

#include "platform/executable_folder.h"

namespace ridola {
namespace {

TEST(Pump, RunsOnlyTheInstalledFunction) {
  Pump();  // nothing installed: nothing happens
  int calls = 0;
  InstallPumpFunction([&] { ++calls; });
  Pump();
  Pump();
  InstallPumpFunction(nullptr);
  Pump();
  EXPECT_EQ(calls, 2);
}

TEST(ExecutableFolder, ComesFromTheRunningProgramOrTheOverride) {
  std::string folder = ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_NE(ExecutablePath().find("platform_tests"), std::string::npos);
  OverrideExecutablePath("/tmp/somewhere/RidolaBackup");
  EXPECT_EQ(ExecutableFolder(), "/tmp/somewhere/");
  OverrideExecutablePath("");
  EXPECT_EQ(ExecutableFolder(), folder);
}

}  // namespace
}  // namespace ridola
