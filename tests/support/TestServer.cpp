#include "support/TestServer.h"

#include <gtest/gtest.h>

#include "weapons/WeaponTable.h"

namespace testing_support {

TestServer::TestServer(server::ServerSettings settings, platform::Tick startTick, const BeforeOpen& beforeOpen) {
  platform::SetManualTick(startTick);
  weapons::InitWeaponTable();
  int slots = settings.NUM_OF_CLIENTS > 0 ? settings.NUM_OF_CLIENTS : 0;
  // The metrics port, when wanted, is the free port below the operator ports.
  int metrics = settings.METRICS_PORT != 0 ? 1 : 0;
  settings.basePort = FindFreeBasePort(slots + 2 + metrics) + 2 + metrics;
  if (metrics != 0) settings.METRICS_PORT = settings.basePort - 3;
  state.settings = settings;
  console_ = std::tmpfile();
  state.console = console_;
  state.consoleOutput = true;
  if (beforeOpen) beforeOpen(state);
  server::OpenPorts(state);
}

TestServer::~TestServer() {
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
