#include "support/TestServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "server/BansInForce.h"

#include "weapons/WeaponTable.h"

namespace testing_support {

TestServer::TestServer(settings::ServerSettings settings, platform::Tick startTick, const BeforeOpen& beforeOpen) {
  platform::SetManualTick(startTick);
  weapons::InitWeaponTable();
  int slots = settings.NUM_OF_CLIENTS > 0 ? settings.NUM_OF_CLIENTS : 0;
  // The metrics port, when wanted, is the free port below the operator ports.
  int metrics = settings.METRICS_PORT != 0 ? 1 : 0;
  settings.basePort = FindFreeBasePort(slots + 2 + metrics) + 2 + metrics;
  if (metrics != 0) settings.METRICS_PORT = settings.basePort - 3;
  char pattern[] = "/tmp/pelvorin-test-XXXXXX";
  folder_ = mkdtemp(pattern);
  if (settings.BAN_FILE.empty()) settings.BAN_FILE = folder_ + "/bans.txt";
  if (metrics != 0 && settings.ADMIN_TOKEN_FILE.empty()) {
    settings.ADMIN_TOKEN_FILE = folder_ + "/admin-token";
    std::FILE* token = std::fopen(settings.ADMIN_TOKEN_FILE.c_str(), "w");
    std::fputs(kAdminToken, token);
    std::fclose(token);
  }
  state.settings = settings;
  console_ = std::tmpfile();
  state.console = console_;
  state.consoleOutput = true;
  std::string failure;
  EXPECT_TRUE(server::LoadBans(state, failure) && plane.Prepare(failure)) << failure;
  if (beforeOpen) beforeOpen(state);
  server::OpenPorts(state);
}

TestServer::~TestServer() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  state.console = stdout;
  if (console_) std::fclose(console_);
  platform::UseSystemTick();
}

void TestServer::Pass(int count) {
  for (int i = 0; i < count; ++i) server::RunPass(state);
}

LoopbackClient TestServer::Join(int slot) {
  LoopbackClient client;
  EXPECT_TRUE(client.Connect(SlotPort(slot))) << "slot " << slot;
  Pass();
  EXPECT_TRUE(state.Slot(slot).IsConnected()) << "slot " << slot;
  return client;
}

std::string TestServer::TakeConsole() {
  std::fflush(console_);
  std::fseek(console_, consoleRead_, SEEK_SET);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, console_)) > 0) text.append(buffer, n);
  consoleRead_ = std::ftell(console_);
  std::fseek(console_, 0, SEEK_END);
  return text;
}

}  // namespace testing_support
