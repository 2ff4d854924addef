#include "settings/Settings.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/System.h"
#include "settings/SettingsAdvice.h"

namespace settings {
namespace {

// A word buffer of 127 characters: a longer word is read in pieces, and its
// first piece can only be an invalid key.
constexpr int kWordLength = 127;
// A text value (a path, an address) may be longer than a key.
constexpr int kTextLength = 4095;

constexpr SettingKey kKeys[] = {
    {"NUM_OF_CLIENTS:", &ServerSettings::NUM_OF_CLIENTS},
    {"CLIENTS_PER_GROUP:", &ServerSettings::CLIENTS_PER_GROUP},
    {"GATHER_TIME:", &ServerSettings::GATHER_TIME},
    {"SLEEP_TIME:", &ServerSettings::SLEEP_TIME},
    {"OUTPUT_MESSAGES:", &ServerSettings::OUTPUT_MESSAGES},
    {"MAX_CLIENTS_PER_ADDRESS:", &ServerSettings::MAX_CLIENTS_PER_ADDRESS},
    {"METRICS_PORT:", &ServerSettings::METRICS_PORT},
    {"SEND_QUEUE_LIMIT:", &ServerSettings::SEND_QUEUE_LIMIT},
    {"LISTEN_ADDRESS:", nullptr, &ServerSettings::LISTEN_ADDRESS},
    {"ADMIN_PORT:", &ServerSettings::METRICS_PORT},
    {"BAN_FILE:", nullptr, &ServerSettings::BAN_FILE},
    {"ADMIN_TOKEN_FILE:", nullptr, &ServerSettings::ADMIN_TOKEN_FILE},
};

class WordReader {
 public:
  explicit WordReader(std::FILE* file) : file_(file) {}

  // The next word, cut to N - 1 characters (the rest is the next word).
  template <int N>
  bool NextWord(char (&word)[N]) {
    int c = Get();
    spaceBefore_ = false;
    while (c != EOF && IsSpace(c)) {
      spaceBefore_ = true;
      c = Get();
    }
    if (c == EOF) return false;
    wordLine_ = line_;
    int length = 0;
    while (c != EOF && !IsSpace(c) && length < N - 1) {
      word[length++] = static_cast<char>(c);
      c = Get();
    }
    Unget(c);
    word[length] = '\0';
    return true;
  }

  // The line (from 1) on which the last word began.
  int WordLine() const { return wordLine_; }
  // Whether white space came before the last word.
  bool SpaceBefore() const { return spaceBefore_; }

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
  int Get() {
    int c = pushedCount > 0 ? pushed[--pushedCount] : std::fgetc(file_);
    if (c == '\n') ++line_;
    return c;
  }
  void Unget(int c) {
    if (c == EOF) return;
    if (c == '\n') --line_;
    pushed[pushedCount++] = c;
  }

  std::FILE* file_;
  int pushed[2] = {};
  int pushedCount = 0;
  int line_ = 1;
  int wordLine_ = 1;
  bool spaceBefore_ = false;
};

// A number key keeps its value when no number follows; a text key takes the
// next word, whatever it is. False when no value was there.
bool ReadValue(WordReader& reader, const SettingKey& key, ServerSettings& settings) {
  if (key.number != nullptr) return reader.NextInteger(settings.*key.number);
  char text[kTextLength + 1];
  if (!reader.NextWord(text)) return false;
  settings.*key.text = text;
  return true;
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

void ReportFailure(std::FILE* console, SettingsFailure* failure, const char* text, const char* lineEnds, int line) {
  if (console) std::fprintf(console, "%s%s", text, lineEnds);
  if (failure) {
    std::snprintf(failure->text, sizeof failure->text, "%s", text);
    failure->line = line;
  }
}

}  // namespace

const SettingKey* FindSettingKey(const char* key) {
  for (const SettingKey& candidate : kKeys) {
    if (std::strcmp(candidate.key, key) == 0) return &candidate;
  }
  return nullptr;
}

const SettingKey* SettingKeysBegin() { return std::begin(kKeys); }
const SettingKey* SettingKeysEnd() { return std::end(kKeys); }

SettingsResult LoadSettings(ServerSettings& settings, const char* fileName, std::FILE* console,
                            SettingsFailure* failure, SettingsNotes* notes) {
  std::string path = notes != nullptr ? advice::FullPath(fileName) : std::string();
  if (notes != nullptr) notes->path = path;
  std::FILE* file = std::fopen(fileName, "r");
  if (file == nullptr) {
    int error = errno;
    ReportFailure(console, failure, "You need a server.cfg file to operate Pelvorin Server...", "\n\n", 0);
    if (notes != nullptr) notes->failure = advice::CannotOpen(path, error);
    return SettingsResult::Missing;
  }
  WordReader reader(file);
  char word[kWordLength + 1];
  SettingsResult result = SettingsResult::Loaded;
  int keyLines[std::size(kKeys)] = {};
  // The last key read, for what a person needs to hear about the word after it.
  const SettingKey* lastKey = nullptr;
  bool lastValueRead = false;
  auto warnIfNoValue = [&] {
    if (notes != nullptr && lastKey != nullptr && !lastValueRead) {
      notes->warnings.push_back(advice::NoValue(path, keyLines[lastKey - kKeys], *lastKey, settings));
    }
  };
  while (reader.NextWord(word)) {
    const SettingKey* key = FindSettingKey(word);
    if (key != nullptr || std::strcmp(word, "END") == 0) warnIfNoValue();
    if (key != nullptr) {
      keyLines[key - kKeys] = reader.WordLine();
      lastValueRead = ReadValue(reader, *key, settings);
      lastKey = key;
      continue;
    }
    if (std::strcmp(word, "END") == 0) {
      lastKey = nullptr;
      // Not read, but a line appended after END is a common mistake: say so.
      if (notes != nullptr && reader.NextWord(word)) {
        notes->warnings.push_back(advice::TextAfterEnd(path, reader.WordLine(), word));
      }
      break;
    }
    char text[sizeof SettingsFailure::text];
    std::snprintf(text, sizeof text, "Invalid field: %s", word);
    ReportFailure(console, failure, text, "", reader.WordLine());
    if (notes != nullptr) {
      advice::InvalidWord invalid{word, reader.WordLine()};
      invalid.previousKey = lastKey;
      invalid.previousValueRead = lastValueRead;
      invalid.gluedToValue = !reader.SpaceBefore();
      if (lastKey != nullptr && lastKey->number != nullptr) invalid.previousValue = settings.*lastKey->number;
      notes->failure = advice::Explain(path, invalid);
    }
    lastKey = nullptr;
    result = SettingsResult::InvalidField;
    break;
  }
  warnIfNoValue();
  std::fclose(file);
  if (result == SettingsResult::Loaded) {
    KeepWithinLimits(settings, console);
    if (notes != nullptr) advice::AddRangeWarnings(path, settings, keyLines, notes->warnings);
  }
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

}  // namespace settings
