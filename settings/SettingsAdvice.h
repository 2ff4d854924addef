#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "settings/Settings.h"

// The settings reader's explanations: what is wrong in server.cfg, where, and
// what to write instead.
namespace settings::advice {

// The full path of a file name taken from the working folder.
std::string FullPath(const char* fileName);

// The file could not be opened; error is the C library's errno.
std::string CannotOpen(const std::string& path, int error);

// A word that is neither a key nor END, and what came just before it.
struct InvalidWord {
  const char* word;
  int line;
  const SettingKey* previousKey = nullptr;  // the key read just before, if any
  bool previousValueRead = false;           // and whether its value was there
  bool gluedToValue = false;                // no white space between that value and the word
  std::int32_t previousValue = 0;
};
std::string Explain(const std::string& path, const InvalidWord& invalid);

// A key with no number behind it keeps the value it had.
std::string NoValue(const std::string& path, int line, const SettingKey& key, const ServerSettings& settings);

std::string TextAfterEnd(const std::string& path, int line, const char* firstWord);

// Values the server will not use as written. keyLines[i]: the line of the
// last value of the table's key i, 0 when the file does not give it.
void AddRangeWarnings(const std::string& path, const ServerSettings& settings, const int* keyLines,
                      std::vector<std::string>& warnings);

}  // namespace settings::advice
