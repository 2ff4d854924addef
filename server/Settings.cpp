#include "server/Settings.h"

#include <cstring>

#include "platform/System.h"

namespace server {
namespace {

// A word buffer of 127 characters: a longer word is read in pieces, and its
// first piece can only be an invalid key.
constexpr int kWordLength = 127;

class WordReader {
 public:
  explicit WordReader(std::FILE* file) : file_(file) {}

  bool NextWord(char (&word)[kWordLength + 1]) {
    int c = Get();
    while (c != EOF && IsSpace(c)) c = Get();
    if (c == EOF) return false;
    int length = 0;
    while (c != EOF && !IsSpace(c) && length < kWordLength) {
      word[length++] = static_cast<char>(c);
      c = Get();
    }
    Unget(c);
    word[length] = '\0';
    return true;
  }

  // A decimal integer, saturated to 32 bits; false (nothing taken but the
  // white space and sign) when no digit follows.
  bool NextInteger(std::int32_t& value) {
    int c = Get();
    while (c != EOF && IsSpace(c)) c = Get();
    bool negative = false;
    if (c == '+' || c == '-') {
      int sign = c;
      c = Get();
      if (!IsDigit(c)) {
        Unget(c);
        Unget(sign);
        return false;
      }
      negative = sign == '-';
    }
    if (!IsDigit(c)) {
      Unget(c);
      return false;
    }
    std::int64_t magnitude = 0;
    while (IsDigit(c)) {
      if (magnitude <= INT32_MAX + 1LL) magnitude = magnitude * 10 + (c - '0');
      c = Get();
    }
    Unget(c);
    std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX) signedValue = INT32_MAX;
    if (signedValue < INT32_MIN) signedValue = INT32_MIN;
    value = static_cast<std::int32_t>(signedValue);
    return true;
  }

 private:
  static bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  static bool IsDigit(int c) { return c >= '0' && c <= '9'; }
  int Get() { return pushedCount > 0 ? pushed[--pushedCount] : std::fgetc(file_); }
  void Unget(int c) {
    if (c != EOF) pushed[pushedCount++] = c;
  }

  std::FILE* file_;
  int pushed[2] = {};
  int pushedCount = 0;
};

std::int32_t* SettingFor(ServerSettings& settings, const char* key) {
  if (std::strcmp(key, "NUM_OF_CLIENTS:") == 0) return &settings.NUM_OF_CLIENTS;
  if (std::strcmp(key, "CLIENTS_PER_GROUP:") == 0) return &settings.CLIENTS_PER_GROUP;
  if (std::strcmp(key, "GATHER_TIME:") == 0) return &settings.GATHER_TIME;
  if (std::strcmp(key, "SLEEP_TIME:") == 0) return &settings.SLEEP_TIME;
  if (std::strcmp(key, "OUTPUT_MESSAGES:") == 0) return &settings.OUTPUT_MESSAGES;
  if (std::strcmp(key, "MAX_CLIENTS_PER_ADDRESS:") == 0) return &settings.MAX_CLIENTS_PER_ADDRESS;
  if (std::strcmp(key, "METRICS_PORT:") == 0) return &settings.METRICS_PORT;
  if (std::strcmp(key, "SEND_QUEUE_LIMIT:") == 0) return &settings.SEND_QUEUE_LIMIT;
  return nullptr;
}

// Values the server cannot honour are brought within its limits here.
void KeepWithinLimits(ServerSettings& settings, std::FILE* console) {
  if (settings.NUM_OF_CLIENTS > kMaxClientSlots) {
    if (console) {
      std::fprintf(console, "NUM_OF_CLIENTS %d is more than %d: using %d client slots.\n",
                   settings.NUM_OF_CLIENTS, kMaxClientSlots, kMaxClientSlots);
    }
    settings.NUM_OF_CLIENTS = kMaxClientSlots;
  }
  // A negative pause would be weeks long (-1: for ever).
  if (settings.SLEEP_TIME < 0) settings.SLEEP_TIME = 0;
}

void ReportFailure(std::FILE* console, SettingsFailure* failure, const char* text, const char* lineEnds) {
  if (console) std::fprintf(console, "%s%s", text, lineEnds);
  if (failure) std::snprintf(failure->text, sizeof failure->text, "%s", text);
}

}  // namespace

SettingsResult LoadSettings(ServerSettings& settings, const char* fileName, std::FILE* console,
                            SettingsFailure* failure) {
  std::FILE* file = std::fopen(fileName, "r");
  if (file == nullptr) {
    ReportFailure(console, failure, "You need a server.cfg file to operate Pelvorin Server...", "\n\n");
    return SettingsResult::Missing;
  }
  WordReader reader(file);
  char word[kWordLength + 1];
  SettingsResult result = SettingsResult::Loaded;
  while (reader.NextWord(word)) {
    if (std::int32_t* setting = SettingFor(settings, word)) {
      reader.NextInteger(*setting);
      continue;
    }
    if (std::strcmp(word, "END") == 0) break;
    char text[sizeof SettingsFailure::text];
    std::snprintf(text, sizeof text, "Invalid field: %s", word);
    ReportFailure(console, failure, text, "");
    result = SettingsResult::InvalidField;
    break;
  }
  std::fclose(file);
  if (result == SettingsResult::Loaded) KeepWithinLimits(settings, console);
  return result;
}

void ChangeToExecutableFolder() {
  char path[256] = {};
  platform::GetModuleFileNameA(path, 255);
  char* lastSeparator = std::strrchr(path, platform::kPathSeparator);
  // A separator in the first position does not count: no folder is left.
  if (lastSeparator != nullptr && lastSeparator != path) {
    *lastSeparator = '\0';
  } else {
    path[0] = '\0';
  }
  platform::SetCurrentDirectoryA(path);
}

}  // namespace server
