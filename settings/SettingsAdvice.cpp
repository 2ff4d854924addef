#include "settings/SettingsAdvice.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/System.h"

namespace settings::advice {
namespace {

// "path:line: " as compilers write it, so that an editor can jump there.
std::string Where(const std::string& path, int line) {
  return line > 0 ? path + ":" + std::to_string(line) + ": " : path + ": ";
}

std::string Upper(const char* text) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The key a mistyped word most likely meant: a few letters off, letter case
// aside; nullptr when none is that close.
const SettingKey* NearestKey(const char* word) {
  std::string typed = Upper(word);
  const SettingKey* nearest = nullptr;
  std::size_t best = 0;
  for (const SettingKey* key = SettingKeysBegin(); key != SettingKeysEnd(); ++key) {
    std::size_t length = std::strlen(key->key);
    std::size_t distance = EditDistance(typed, key->key);
    if (distance > std::max<std::size_t>(1, length / 5)) continue;
    if (nearest == nullptr || distance < best) {
      nearest = key;
      best = distance;
    }
  }
  return nearest;
}

// The key that the word starts with, when a value is glued to it.
const SettingKey* KeyAtStart(const char* word) {
  for (const SettingKey* key = SettingKeysBegin(); key != SettingKeysEnd(); ++key) {
    std::size_t length = std::strlen(key->key);
    if (std::strncmp(word, key->key, length) == 0 && word[length] != '\0') return key;
  }
  return nullptr;
}

std::string KeyList() {
  std::string list;
  for (const SettingKey* key = SettingKeysBegin(); key != SettingKeysEnd(); ++key) {
    if (!list.empty()) list += ' ';
    list += key->key;
  }
  return list;
}

}  // namespace

std::string FullPath(const char* fileName) {
  bool absolute = fileName[0] == '/' || fileName[0] == '\\' || (fileName[0] != '\0' && fileName[1] == ':');
  char folder[4096];
  if (absolute || platform::GetCurrentDirectoryA(sizeof folder, folder) == 0) return fileName;
  std::string path = folder;
  if (path.empty() || path.back() != platform::kPathSeparator) path += platform::kPathSeparator;
  return path + fileName;
}

std::string CannotOpen(const std::string& path, int error) {
  std::string text = path;
  char target[4096];
  // The package's server.cfg is a link into /etc: name both ends.
  if (platform::ReadLinkTarget(path.c_str(), target, sizeof target) > 0) text += " (a link to " + std::string(target) + ")";
  return text + ": cannot be read: " + std::strerror(error) +
         ". The server reads server.cfg from the folder of its program and does not start without it.";
}

std::string Explain(const std::string& path, const InvalidWord& invalid) {
  std::string where = Where(path, invalid.line);
  std::string word = std::string("\"") + invalid.word + "\"";
  if (invalid.previousKey != nullptr && !invalid.previousValueRead) {
    const char* kind = invalid.previousKey->number != nullptr ? "a whole number" : "a value";
    return where + invalid.previousKey->key + " needs " + kind + ", not " + word + ".";
  }
  if (invalid.previousKey != nullptr && invalid.gluedToValue && invalid.previousKey->number != nullptr) {
    return where + word + " follows the value of " + invalid.previousKey->key + " (" +
           std::to_string(invalid.previousValue) + ") without white space; a value is a whole number.";
  }
  if (invalid.word[0] == '#' || std::strncmp(invalid.word, "//", 2) == 0) {
    return where + word + " is not a key: server.cfg has no comments.";
  }
  if (const SettingKey* key = KeyAtStart(invalid.word)) {
    return where + word + " is a key glued to its value: write " + key->key + " " +
           (invalid.word + std::strlen(key->key)) + ", with white space between.";
  }
  if (const SettingKey* key = NearestKey(invalid.word)) {
    if (Upper(invalid.word) == key->key) {
      return where + "unknown key " + word + ": keys are case-sensitive, write " + key->key + ".";
    }
    return where + "unknown key " + word + ": did you mean " + key->key + "?";
  }
  return where + "unknown key " + word + ". The keys are " + KeyList() + ", and END ends the settings.";
}

std::string NoValue(const std::string& path, int line, const SettingKey& key, const ServerSettings& settings) {
  std::string kept = key.number != nullptr ? std::to_string(settings.*key.number) : "\"" + settings.*key.text + "\"";
  return Where(path, line) + key.key + " has no value after it: it keeps " + kept + ".";
}

std::string TextAfterEnd(const std::string& path, int line, const char* firstWord) {
  return Where(path, line) + "text after END is not read (\"" + firstWord +
         "\" and what follows): put the settings before END.";
}

void AddRangeWarnings(const std::string& path, const ServerSettings& settings, const int* keyLines,
                      std::vector<std::string>& warnings) {
  // The key that set the member last and its line, for a member may have two
  // keys (ADMIN_PORT: is an alias): the member's first key, at line 0, when
  // the file sets it nowhere.
  struct SetBy {
    const SettingKey* key;
    int line;
  };
  auto setBy = [&](std::int32_t ServerSettings::*member) {
    SetBy found{nullptr, 0};
    for (const SettingKey* key = SettingKeysBegin(); key != SettingKeysEnd(); ++key) {
      int line = keyLines[key - SettingKeysBegin()];
      if (key->number == member && (found.key == nullptr || line > found.line)) found = {key, line};
    }
    return found;
  };
  auto warn = [&](std::int32_t ServerSettings::*member, const std::string& text) {
    warnings.push_back(Where(path, setBy(member).line) + text);
  };

  std::int32_t clients = settings.NUM_OF_CLIENTS;
  if (clients <= 0) {
    warn(&ServerSettings::NUM_OF_CLIENTS, "NUM_OF_CLIENTS: " + std::to_string(clients) +
                                              " opens no client slot: no player can connect.");
  }
  std::int32_t group = settings.CLIENTS_PER_GROUP;
  std::string groupText = "CLIENTS_PER_GROUP: " + std::to_string(group);
  if (group < 1) {
    warn(&ServerSettings::CLIENTS_PER_GROUP,
         groupText + " is below 1: an empty session forms on every pass and ends at once; no game can start.");
  } else if (group == 1) {
    warn(&ServerSettings::CLIENTS_PER_GROUP,
         groupText + ": every client forms a session of its own, which ends at once and disconnects it.");
  } else if (group > 12) {
    warn(&ServerSettings::CLIENTS_PER_GROUP,
         groupText + " is above 12, the most a session holds: sessions form only when GATHER_TIME runs out, "
                     "with 12 players at most.");
  }

  // The port named by the key the operator wrote.
  std::int32_t metrics = settings.METRICS_PORT;
  std::string metricsText = std::string(setBy(&ServerSettings::METRICS_PORT).key->key) + " " + std::to_string(metrics);
  std::int32_t firstOwn = settings.basePort - 2;
  std::int32_t lastOwn = settings.basePort + std::max(clients, 0) - 1;
  if (metrics > kHighestPort) {
    warn(&ServerSettings::METRICS_PORT,
         metricsText + " is not a port (1 to " + std::to_string(kHighestPort) + "): the server runs without metrics.");
  } else if (metrics >= firstOwn && metrics <= lastOwn) {
    std::string owner = metrics == firstOwn       ? "the monitor port"
                        : metrics == firstOwn + 1 ? "the reset port"
                                                  : "the port of client slot " + std::to_string(metrics - settings.basePort);
    warn(&ServerSettings::METRICS_PORT,
         metricsText + " is " + owner + ": the metrics port cannot open, and the server runs without metrics.");
  }
}

}  // namespace settings::advice
