#include "support/LogRecords.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "server/LogEvent.h"

namespace testing_support {
namespace {

struct Pair {
  std::string key;
  std::string value;  // unescaped bytes
  bool quoted = false;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// key=value pairs split by one blank; a value bare, or quoted with the
// escapes \" \\ \n \r \t and \u00XX.
std::string ParseLogfmt(const std::string& line, std::vector<Pair>& pairs) {
  std::size_t at = 0;
  while (at < line.size()) {
    if (!pairs.empty()) {
      if (line[at] != ' ') return "no blank before the pair at byte " + std::to_string(at);
      ++at;
    }
    Pair pair;
    while (at < line.size() && ((line[at] >= 'a' && line[at] <= 'z') || line[at] == '_')) pair.key += line[at++];
    if (pair.key.empty() || at >= line.size() || line[at] != '=') {
      return "no key=value at byte " + std::to_string(at);
    }
    ++at;
    if (at < line.size() && line[at] == '"') {
      pair.quoted = true;
      for (++at;; ++at) {
        if (at >= line.size()) return "an unended quote in " + pair.key;
        char c = line[at];
        if (c == '"') break;
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
          return "a raw byte in " + pair.key;
        }
        if (c != '\\') {
          pair.value += c;
          continue;
        }
        if (++at >= line.size()) return "a lone backslash in " + pair.key;
        switch (line[at]) {
          case '"': pair.value += '"'; break;
          case '\\': pair.value += '\\'; break;
          case 'n': pair.value += '\n'; break;
          case 'r': pair.value += '\r'; break;
          case 't': pair.value += '\t'; break;
          case 'u': {
            if (at + 4 >= line.size() || line.compare(at + 1, 2, "00") != 0) return "a bad \\u in " + pair.key;
            int high = HexDigit(line[at + 3]);
            int low = HexDigit(line[at + 4]);
            if (high < 0 || low < 0) return "a bad \\u in " + pair.key;
            pair.value += static_cast<char>(high * 16 + low);
            at += 4;
            break;
          }
          default:
            return "an unknown escape in " + pair.key;
        }
      }
      ++at;
    } else {
      while (at < line.size() && line[at] != ' ') {
        char c = line[at++];
        if (c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) < 0x21 ||
            static_cast<unsigned char>(c) > 0x7e) {
          return "a bare value that needs quotes in " + pair.key;
        }
        pair.value += c;
      }
      if (pair.value.empty()) return "an empty bare value in " + pair.key;
    }
    pairs.push_back(std::move(pair));
  }
  return "";
}

std::string Latin1AsUtf8(const std::string& bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | byte >> 6);
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// The four keys every record begins with, and what they may hold.
std::string CheckHead(const std::vector<std::string>& keys, const std::string& time, const std::string& level,
                      const std::string& event) {
  static const char* const kHead[] = {"time", "level", "msg", "event"};
  for (std::size_t i = 0; i < 4; ++i) {
    if (keys.size() <= i || keys[i] != kHead[i]) return std::string("key ") + std::to_string(i + 1) + " is not " + kHead[i];
  }
  std::set<std::string> seen;
  for (const std::string& key : keys) {
    if (!seen.insert(key).second) return "the key " + key + " twice";
  }
  // 2026-01-31T23:59:59.123Z: each 9 stands for a digit.
  const std::string shape = "9999-99-99T99:99:99.999Z";
  bool shaped = time.size() == shape.size();
  for (std::size_t i = 0; shaped && i < shape.size(); ++i) {
    shaped = shape[i] == '9' ? time[i] >= '0' && time[i] <= '9' : time[i] == shape[i];
  }
  if (!shaped) return "a time not in RFC 3339 UTC: " + time;
  if (level != "info" && level != "warn" && level != "error") return "an unknown level: " + level;
  if (LogEventNames().count(event) == 0) return "an event the server does not have: " + event;
  return "";
}

std::string CheckLogfmt(const std::string& line, std::vector<Pair>& pairs) {
  if (std::string error = ParseLogfmt(line, pairs); !error.empty()) return error;
  std::vector<std::string> keys;
  for (const Pair& pair : pairs) keys.push_back(pair.key);
  if (pairs.size() < 4) return "fewer than four keys";
  return CheckHead(keys, pairs[0].value, pairs[1].value, pairs[3].value);
}

std::string CheckJson(const std::string& line, nlohmann::ordered_json& record) {
  record = nlohmann::ordered_json::parse(line, nullptr, false);
  if (!record.is_object()) return "not one JSON object";
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  for (const char* key : {"time", "level", "msg", "event"}) {
    if (!record.contains(key) || !record[key].is_string()) return std::string("no text ") + key;
  }
  for (char c : line) {
    if (static_cast<unsigned char>(c) > 0x7e) return "a byte above 0x7e";
  }
  return CheckHead(keys, record["time"], record["level"], record["event"]);
}

std::string SameValue(const Pair& pair, const nlohmann::ordered_json& value) {
  if (value.is_string()) {
    if (Latin1AsUtf8(pair.value) != value.get<std::string>()) return "texts differ";
    return "";
  }
  if (value.is_number_integer()) {
    if (pair.quoted || pair.value != std::to_string(value.get<std::int64_t>())) return "numbers differ";
    return "";
  }
  if (value.is_array()) {
    std::string joined;
    for (const auto& item : value) {
      if (!item.is_string()) return "a list item that is no text";
      const std::string& text = item.get_ref<const std::string&>();
      if (text.empty() || text.find(',') != std::string::npos) return "a list item empty or with a comma";
      if (!joined.empty()) joined += ',';
      joined += text;
    }
    if (pair.value != joined) return "lists differ";
    return "";
  }
  return "a JSON value that is neither a text, a whole number nor a list";
}

}  // namespace

std::string CheckRecord(const std::string& line, bool json) {
  if (json) {
    nlohmann::ordered_json record;
    return CheckJson(line, record);
  }
  std::vector<Pair> pairs;
  return CheckLogfmt(line, pairs);
}

std::string CompareForms(const std::string& logfmt, const std::string& json) {
  std::vector<Pair> pairs;
  if (std::string error = CheckLogfmt(logfmt, pairs); !error.empty()) return "logfmt: " + error;
  nlohmann::ordered_json record;
  if (std::string error = CheckJson(json, record); !error.empty()) return "JSON: " + error;
  if (record.size() != pairs.size()) return "the forms have different keys";
  std::size_t i = 0;
  for (const auto& item : record.items()) {
    const Pair& pair = pairs[i++];
    if (item.key() != pair.key) return "the forms' keys differ at " + pair.key;
    if (std::string error = SameValue(pair, item.value()); !error.empty()) return pair.key + ": " + error;
  }
  return "";
}

std::set<std::string> LogEventNames() {
  std::set<std::string> names;
  for (int i = 0; i < server::kLogEventCount; ++i) names.insert(server::LogEventName(static_cast<server::LogEvent>(i)));
  return names;
}

}  // namespace testing_support
