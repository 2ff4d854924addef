#include "server/StartCheck.h"

#include <string>
#include <vector>

#include "bans/BanFile.h"
#include "platform/Sockets.h"
#include "server/BansInForce.h"
#include "server/PortWatch.h"
#include "settings/ListenAddress.h"
#include "settings/Settings.h"
#include "settings/TokenFile.h"

namespace server {
namespace {

struct PlannedPort {
  int port;
  platform::BindScope scope;
  std::string what;
};

// Every port the server opens at start, in the order it opens them.
std::vector<PlannedPort> PortsToOpen(const settings::ServerSettings& settings, platform::BindScope slots) {
  std::vector<PlannedPort> ports;
  for (int k = 0; k < settings.NUM_OF_CLIENTS; ++k) {
    ports.push_back({settings.basePort + k, slots, "client slot " + std::to_string(k)});
  }
  ports.push_back({settings.basePort - 2, platform::BindScope::LoopbackOnly, "monitor"});
  ports.push_back({settings.basePort - 1, platform::BindScope::LoopbackOnly, "reset"});
  if (settings.METRICS_PORT > 0) {
    ports.push_back({settings.METRICS_PORT, platform::BindScope::LoopbackOnly, "metrics and admin"});
  }
  return ports;
}

// Opens the port as the server would and keeps it, so that two of the
// server's own ports on one number collide here as they would there: 0, or
// the system's code.
int TryPort(const PlannedPort& planned, std::vector<platform::SocketHandle>& held) {
  platform::SocketHandle socket = platform::OpenTcpSocket();
  if (socket == platform::kInvalidSocket) return platform::WSAGetLastError();
  held.push_back(socket);
  if (platform::BindPort(socket, planned.port, planned.scope) == platform::kSocketError ||
      platform::ListenSocket(socket, 1) == platform::kSocketError) {
    return platform::WSAGetLastError();
  }
  return 0;
}

// A second name of a setting listed before it (ADMIN_PORT: of METRICS_PORT:).
bool IsAlias(const settings::SettingKey* key) {
  for (const settings::SettingKey* earlier = settings::SettingKeysBegin(); earlier != key; ++earlier) {
    if (key->number != nullptr && earlier->number == key->number) return true;
    if (key->text != nullptr && earlier->text == key->text) return true;
  }
  return false;
}

// Whether the file sets the member of this key, under any of its names.
bool SetByFile(const settings::SettingKey* key, const std::vector<int>& keyLines) {
  for (const settings::SettingKey* other = settings::SettingKeysBegin(); other != settings::SettingKeysEnd(); ++other) {
    bool same = key->number != nullptr ? other->number == key->number : other->text == key->text;
    if (same && keyLines[static_cast<std::size_t>(other - settings::SettingKeysBegin())] > 0) return true;
  }
  return false;
}

// What an empty text key means.
std::string DefaultText(const settings::ServerSettings& settings, const settings::SettingKey* key) {
  if (key->text == &settings::ServerSettings::LISTEN_ADDRESS) return "every address";
  if (key->text == &settings::ServerSettings::BAN_FILE) return BanFilePath(settings);
  if (key->text == &settings::ServerSettings::ADMIN_TOKEN_FILE) return "none: the service's credential, else one made at start";
  return "";
}

// Every setting with its value, the ones the file leaves out marked as the
// built-in defaults they are.
void ListSettings(const settings::ServerSettings& settings, const std::vector<int>& keyLines, std::FILE* out) {
  for (const settings::SettingKey* key = settings::SettingKeysBegin(); key != settings::SettingKeysEnd(); ++key) {
    if (IsAlias(key)) continue;
    std::string value =
        key->number != nullptr ? std::to_string(settings.*key->number) : settings.*key->text;
    if (value.empty()) value = DefaultText(settings, key);
    std::fprintf(out, "  %s %s%s\n", key->key, value.c_str(), SetByFile(key, keyLines) ? "" : " (default)");
  }
}

bool CheckSettings(settings::ServerSettings& settings, std::FILE* out) {
  settings::SettingsFailure failure;
  settings::SettingsNotes notes;
  settings::SettingsResult loaded = settings::LoadSettings(settings, "server.cfg", nullptr, &failure, &notes);
  if (loaded == settings::SettingsResult::Missing) {
    std::fprintf(out, "server.cfg: %s\n", notes.failure.c_str());
    return false;
  }
  std::fprintf(out, "server.cfg: %s\n", notes.path.c_str());
  // The settings only when they are the server's: with an error it does not start.
  if (loaded == settings::SettingsResult::Loaded) ListSettings(settings, notes.keyLines, out);
  for (const std::string& error : notes.errors) std::fprintf(out, "Error: %s\n", error.c_str());
  for (const std::string& warning : notes.warnings) std::fprintf(out, "Warning: %s\n", warning.c_str());
  return loaded == settings::SettingsResult::Loaded;
}

bool CheckPorts(const settings::ServerSettings& settings, std::FILE* out) {
  platform::BindScope slots;
  if (!settings::ParseListenAddress(settings.LISTEN_ADDRESS, slots)) {
    std::fprintf(out, "LISTEN_ADDRESS: %s is not an IPv4 address such as 192.0.2.10.\n",
                 settings.LISTEN_ADDRESS.c_str());
    return false;
  }
  std::vector<PlannedPort> ports = PortsToOpen(settings, slots);
  int taken = 0;
  std::vector<platform::SocketHandle> held;
  for (const PlannedPort& planned : ports) {
    int error = TryPort(planned, held);
    if (error == 0) continue;
    ++taken;
    std::fprintf(out, "Port %d (%s) cannot be opened: %s.\n", planned.port, planned.what.c_str(),
                 SocketErrorText(error).c_str());
  }
  std::fprintf(out, "Ports: %d of %d can be opened", static_cast<int>(ports.size()) - taken,
               static_cast<int>(ports.size()));
  if (settings.NUM_OF_CLIENTS > 0) {
    std::fprintf(out, " (client slots %d to %d", settings.basePort, settings.basePort + settings.NUM_OF_CLIENTS - 1);
  } else {
    std::fprintf(out, " (no client slot");
  }
  std::fprintf(out, ", monitor %d, reset %d", settings.basePort - 2, settings.basePort - 1);
  if (settings.METRICS_PORT > 0) std::fprintf(out, ", metrics and admin %d", settings.METRICS_PORT);
  std::fprintf(out, ").\n");
  for (platform::SocketHandle socket : held) platform::CloseSocket(socket);
  return taken == 0;
}

// The bans must read, or the server would not start.
bool CheckBanFile(const settings::ServerSettings& settings, std::FILE* out) {
  std::string path = BanFilePath(settings);
  bans::BanList bans;
  std::string error;
  switch (bans::LoadBanFile(path, bans::Now(), bans, error)) {
    case bans::BanFileRead::Loaded:
      std::fprintf(out, "Ban file: %s, %d bans in force.\n", path.c_str(), static_cast<int>(bans.Bans().size()));
      return true;
    case bans::BanFileRead::Missing:
      std::fprintf(out, "Ban file: %s, none yet.\n", path.c_str());
      return true;
    case bans::BanFileRead::Failed:
      break;
  }
  std::fprintf(out, "The ban file cannot be read: %s\n", error.c_str());
  return false;
}

// The token file the server would take must be its own, or it would not start.
bool CheckTokenFile(const settings::ServerSettings& settings, std::FILE* out) {
  if (settings.METRICS_PORT <= 0) return true;
  settings::TokenSource source = settings::TokenSourceFor(settings);
  std::string token;
  std::string failure;
  switch (settings::TakeTokenFrom(source, token, failure)) {
    case settings::OwnVerdict::Taken:
      std::fprintf(out, "Admin token file: %s.\n", source.path.c_str());
      return true;
    case settings::OwnVerdict::Missing:
      std::fprintf(out, "Admin token file: %s, none yet: the server makes one once its ports are open.\n",
                   source.path.c_str());
      return true;
    case settings::OwnVerdict::Refused:
      break;
  }
  // The installation's refusals name their file or folder themselves.
  std::fprintf(out, "%s%s\n", source.kind == settings::TokenSource::Kind::Named ? "The admin token file cannot be used: " : "",
               failure.c_str());
  return false;
}

}  // namespace

int RunStartCheck(std::FILE* out) {
  if (platform::WSAStartup() != 0) return 1;
  settings::ChangeToExecutableFolder();
  settings::ServerSettings settings;
  bool passed = CheckSettings(settings, out);
  if (passed) {
    passed = CheckPorts(settings, out);
    // Each further file that the server reads at start gets one call here.
    passed = CheckBanFile(settings, out) && passed;
    passed = CheckTokenFile(settings, out) && passed;
  }
  std::fprintf(out, passed ? "Check passed: the server can start with these settings.\n"
                           : "Check failed: see the lines above.\n");
  std::fflush(out);
  platform::WSACleanup();
  return passed ? 0 : 1;
}

}  // namespace server
