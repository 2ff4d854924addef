#include "http/Json.h"

namespace http {

std::string PlayerText(std::string_view bytes) {
  std::string text;
  AppendPlayerText(text, bytes);
  return text;
}

void AppendPlayerText(std::string& text, std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | byte >> 6);
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
}

std::string JsonText(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

Answer JsonAnswer(int status, const Json& body) {
  Answer answer;
  answer.status = status;
  answer.body = JsonText(body) + "\n";
  return answer;
}

Answer JsonError(int status, std::string_view message) {
  Json body;
  body["error"] = std::string(message);
  return JsonAnswer(status, body);
}

}  // namespace http
