#include "server/Reload.h"

#include "bans/BanFile.h"
#include "server/BansInForce.h"
#include "server/ServerState.h"

namespace server {
namespace {

using settings::ServerSettings;
using settings::SettingKey;

// What a running server cannot change: its slot table, the admin port, the
// address its slots listen on. The rest takes effect at once.
bool NeedsRestart(const SettingKey& key) {
  return key.number == &ServerSettings::NUM_OF_CLIENTS || key.number == &ServerSettings::METRICS_PORT ||
         key.text == &ServerSettings::LISTEN_ADDRESS;
}

std::string ValueText(const ServerSettings& settings, const SettingKey& key) {
  return key.number != nullptr ? std::to_string(settings.*key.number) : settings.*key.text;
}

// A member with two keys (METRICS_PORT: and ADMIN_PORT:) is named by the key
// the file uses, else by its first.
const SettingKey* KeyToName(const SettingKey& first, const std::vector<int>& keyLines) {
  const SettingKey* named = &first;
  int line = 0;
  for (const SettingKey* key = settings::SettingKeysBegin(); key != settings::SettingKeysEnd(); ++key) {
    bool same = key->number != nullptr ? key->number == first.number : key->text == first.text;
    int at = keyLines.empty() ? 0 : keyLines[static_cast<std::size_t>(key - settings::SettingKeysBegin())];
    if (same && at > line) {
      named = key;
      line = at;
    }
  }
  return named;
}

bool FirstKeyOfItsMember(const SettingKey& key) {
  for (const SettingKey* earlier = settings::SettingKeysBegin(); earlier != &key; ++earlier) {
    if (key.number != nullptr && earlier->number == key.number) return false;
    if (key.text != nullptr && earlier->text == key.text) return false;
  }
  return true;
}

// Every key whose value differs: those a restart needs keep theirs in `next`.
void Compare(const ServerSettings& now, ServerSettings& next, const std::vector<int>& keyLines, ReloadReport& report) {
  for (const SettingKey* key = settings::SettingKeysBegin(); key != settings::SettingKeysEnd(); ++key) {
    if (!FirstKeyOfItsMember(*key)) continue;
    std::string value = ValueText(next, *key);
    std::string was = ValueText(now, *key);
    if (value == was) continue;
    SettingChange change{KeyToName(*key, keyLines), value, was};
    if (!NeedsRestart(*key)) {
      report.changed.push_back(change);
      continue;
    }
    report.needsRestart.push_back(change);
    if (key->number != nullptr) next.*key->number = now.*key->number;
    if (key->text != nullptr) next.*key->text = now.*key->text;
  }
}

// The keys by their names, without the colon the file writes after them.
std::vector<std::string> Listed(const std::vector<SettingChange>& changes) {
  std::vector<std::string> keys;
  for (const SettingChange& change : changes) {
    std::string key = change.key->key;
    if (!key.empty() && key.back() == ':') key.pop_back();
    keys.push_back(key);
  }
  return keys;
}

void Tell(ServerState& state, const ReloadReport& report, const char* by) {
  std::string who = std::string(by) + ": ";
  if (!report.reloaded) {
    for (const std::string& error : report.errors) {
      state.notices.Tell(NoticeLevel::Error, LogEvent::ReloadRefused, who + "nothing was reloaded: " + error,
                         {{"by", by}});
    }
    return;
  }
  for (const std::string& warning : report.warnings) {
    state.notices.Tell(NoticeLevel::Warning, LogEvent::ReloadWarning, who + warning, {{"by", by}});
  }
  for (const SettingChange& change : report.needsRestart) {
    state.notices.Tell(NoticeLevel::Warning, LogEvent::ReloadNeedsRestart,
                       who + change.key->key + " " + change.value + " in server.cfg needs a restart; " + change.was +
                           " stays in force until then.",
                       {{"by", by}, {"key", Listed({change}).front()}});
  }
  std::string text = who + "reloaded server.cfg, the ban file and the admin token: ";
  std::vector<std::string> said;
  for (const SettingChange& change : report.changed) {
    said.push_back(std::string(change.key->key) + " " + change.value + " (was " + change.was + ")");
  }
  if (report.bansChanged) {
    said.push_back("the ban file's " + std::to_string(report.bans) + " bans in force (were " +
                   std::to_string(report.bansBefore) + ")");
  }
  if (report.tokenChanged) said.emplace_back("a new admin token");
  std::string list;
  for (const std::string& piece : said) {
    if (!list.empty()) list += ", ";
    list += piece;
  }
  text += list.empty() ? "nothing changed." : list + ".";
  state.notices.Tell(NoticeLevel::Info, LogEvent::Reload, text,
                     {{"by", by},
                      {"changed", Listed(report.changed)},
                      {"needs_restart", Listed(report.needsRestart)},
                      {"bans", static_cast<std::int64_t>(report.bans)},
                      {"token_changed", report.tokenChanged ? "yes" : "no"}});
}

}  // namespace

ReloadReport Reload(ServerState& state, const char* by) {
  ReloadReport report;
  ServerSettings next;
  next.basePort = state.settings.basePort;  // no key: as the server was started
  settings::SettingsNotes notes;
  if (settings::LoadSettings(next, state.settingsFile.c_str(), nullptr, nullptr, &notes) !=
      settings::SettingsResult::Loaded) {
    report.errors = notes.errors;
    Tell(state, report, by);
    return report;
  }
  report.warnings = notes.warnings;
  Compare(state.settings, next, notes.keyLines, report);

  // The bans as the file holds them now; a file that does not read changes nothing.
  report.banFile = BanFilePath(next);
  bans::BanList bans;
  std::string error;
  if (bans::LoadBanFile(report.banFile, bans::Now(), bans, error) == bans::BanFileRead::Failed) {
    report.errors.push_back("The ban file cannot be read: " + error);
    Tell(state, report, by);
    return report;
  }
  // Last, for it puts its part in force when it can: the token.
  if (state.observer != nullptr && !state.observer->Reload(next, report)) {
    Tell(state, report, by);
    return report;
  }

  report.bansBefore = state.bans.Bans().size();
  report.bans = bans.Bans().size();
  bans::BanList inForce = state.bans;
  inForce.DropExpired(bans::Now());
  report.bansChanged = inForce.Bans() != bans.Bans() || report.banFile != state.banFilePath;
  state.settings = next;
  state.bans = std::move(bans);
  state.banFilePath = report.banFile;
  state.copyChat = next.OUTPUT_MESSAGES != 0;
  // A queue that holds more than a lowered limit is not cut: the limit
  // counts from the next message.
  state.LimitSendQueues(next.SEND_QUEUE_LIMIT);
  state.requests.PublishDrainSeconds(next.DRAIN_SECONDS);
  report.reloaded = true;
  Tell(state, report, by);
  return report;
}

}  // namespace server
