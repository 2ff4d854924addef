#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "admin/AdminPlane.h"
#include "server/ServerMain.h"
#include "server/ServerState.h"
#include "support/LoopbackClient.h"

namespace testing_support {

// A whole server in-process on free ports, run pass by pass on a clock the
// test moves by hand. The console texts are collected for the test to read.
class TestServer {
 public:
  static constexpr platform::Tick kStartTick = 1000000;
  // The admin API's token, unless the settings name a token file.
  static constexpr const char* kAdminToken = "test-admin-token-0123456789";

  // beforeOpen runs after the ports are chosen and before they are opened:
  // a test may take one of them, or send the notices elsewhere.
  using BeforeOpen = std::function<void(server::ServerState&)>;
  explicit TestServer(settings::ServerSettings settings = {}, platform::Tick startTick = kStartTick,
                      const BeforeOpen& beforeOpen = {});
  ~TestServer();

  void Pass(int count = 1);
  void Advance(std::uint32_t ms) { platform::AdvanceManualTick(ms); }
  int SlotPort(int slot) const { return state.settings.basePort + slot; }
  int MonitorPort() const { return state.settings.basePort - 2; }
  int ResetPort() const { return state.settings.basePort - 1; }
  // A free port of its own when the settings ask for the admin port (METRICS_PORT not 0).
  int AdminPort() const { return state.settings.METRICS_PORT; }
  // A client connected to the slot's port and accepted by one pass.
  LoopbackClient Join(int slot);
  // Everything printed on the console since the last call.
  std::string TakeConsole();
  // A folder of the test's own, removed with the server: the ban file
  // (unless the settings name one) and the token file are there.
  const std::string& Folder() const { return folder_; }

  server::ServerState state;
  // The admin plane beside it, as the program has one; made after the
  // server, so that it goes first.
  admin::AdminPlane plane{server::ServerControl(state)};

 private:
  std::string folder_;
  std::FILE* console_ = nullptr;
  long consoleRead_ = 0;
};

}  // namespace testing_support
