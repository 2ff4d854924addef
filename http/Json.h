#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "http/Answer.h"

// JSON answers through nlohmann/json, with its public interface only.
namespace http {

// Fields keep the order they are written in: a person reads these too.
using Json = nlohmann::ordered_json;

// Bytes a player chose (a name, a chat line) as text: each byte one character
// of Latin-1, so that any bytes make valid JSON and read as the monitor tool
// shows them (\u00e9 for 0xE9).
std::string PlayerText(std::string_view bytes);
void AppendPlayerText(std::string& text, std::string_view bytes);

// The compact text of a value, in ASCII (\u escapes). Text that is not
// UTF-8 (a hand-edited ban reason) shows U+FFFD instead of failing.
std::string JsonText(const Json& value);

Answer JsonAnswer(int status, const Json& body);
// {"error": message}
Answer JsonError(int status, std::string_view message);

}  // namespace http
