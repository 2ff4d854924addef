#include "http/Answer.h"

namespace http {
namespace {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

}  // namespace

std::string ResponseText(const Answer& answer) {
  std::string response = "HTTP/1.0 " + std::to_string(answer.status) + " " + ReasonPhrase(answer.status);
  response += "\r\nContent-Type: " + answer.contentType;
  response += "\r\nContent-Length: " + std::to_string(answer.body.size());
  // Addresses and tokens pass through here: no cache keeps them.
  response += "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  response += answer.extraHeaders;
  response += "\r\n";
  response += answer.body;
  return response;
}

}  // namespace http
