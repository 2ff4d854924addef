#include "server/HttpRequest.h"

namespace server {
namespace {

constexpr std::size_t kMaxContentLengthDigits = 15;

bool IsTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsVisible(char c) { return c > ' ' && c < 127; }

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "METHOD SP target SP HTTP/1.x"; false when the line is anything else.
bool ParseRequestLine(std::string_view line, HttpRequest& request) {
  std::size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos || firstSpace == 0) return false;
  std::string_view method = line.substr(0, firstSpace);
  for (char c : method) {
    if (!IsTokenChar(c)) return false;
  }
  std::string_view rest = line.substr(firstSpace + 1);
  std::size_t secondSpace = rest.find(' ');
  if (secondSpace == std::string_view::npos || secondSpace == 0) return false;
  std::string_view target = rest.substr(0, secondSpace);
  for (char c : target) {
    if (!IsVisible(c)) return false;
  }
  std::string_view version = rest.substr(secondSpace + 1);
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9') return false;
  std::size_t question = target.find('?');
  request.method = method;
  request.path = target.substr(0, question);
  request.query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  return true;
}

bool TakeOnce(bool& seen, std::string& into, std::string_view value) {
  if (seen) return false;
  seen = true;
  into = value;
  return true;
}

// One "Name: value" line. A repeated Host, Authorization or Content-Length
// is refused: two readers of one request must never disagree on it.
bool ParseHeader(std::string_view line, HttpRequest& request, std::string& error) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    error = "a header line without \"Name:\"";
    return false;
  }
  std::string_view name = line.substr(0, colon);
  for (char c : name) {
    if (!IsTokenChar(c)) {
      error = "a header name with a character that is not allowed";
      return false;
    }
  }
  std::string_view value = Trimmed(line.substr(colon + 1));
  for (char c : value) {
    if (!IsVisible(c) && c != ' ' && c != '\t' && static_cast<unsigned char>(c) < 0x80) {
      error = "a control character in a header value";
      return false;
    }
  }
  bool once = true;
  if (SameLetters(name, "host")) {
    once = TakeOnce(request.hasHost, request.host, value);
  } else if (SameLetters(name, "authorization")) {
    once = TakeOnce(request.hasAuthorization, request.authorization, value);
  } else if (SameLetters(name, "content-type")) {
    request.contentType = value;
  } else if (SameLetters(name, "transfer-encoding")) {
    request.hasTransferEncoding = true;
  } else if (SameLetters(name, "content-length")) {
    if (request.hasContentLength) {
      once = false;
    } else {
      request.hasContentLength = true;
      if (value.empty() || value.size() > kMaxContentLengthDigits ||
          value.find_first_not_of("0123456789") != std::string_view::npos) {
        error = "Content-Length is not a number of bytes";
        return false;
      }
      request.contentLength = 0;
      for (char c : value) request.contentLength = request.contentLength * 10 + static_cast<std::size_t>(c - '0');
    }
  }
  if (!once) {
    error = "the header " + std::string(name) + " is given twice";
    return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

template <class Visit>
void ForEachParameter(std::string_view query, Visit visit) {
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
    if (pair.empty()) continue;
    std::size_t equals = pair.find('=');
    std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    if (!visit(pair.substr(0, equals), value)) return;
  }
}

}  // namespace

bool SameLetters(std::string_view text, std::string_view lowercase) {
  if (text.size() != lowercase.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char x = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (x != lowercase[i]) return false;
  }
  return true;
}

HeadVerdict ParseRequestHead(std::string_view received, std::size_t limit, HttpRequest& request,
                             std::size_t& headLength, std::string& error) {
  std::size_t lineEnd = received.find('\n');
  if (lineEnd == std::string_view::npos) {
    if (received.size() < limit) return HeadVerdict::Incomplete;
    error = "the request line is longer than " + std::to_string(limit) + " bytes";
    return HeadVerdict::Bad;
  }
  HttpRequest parsed;
  if (!ParseRequestLine(WithoutCarriageReturn(received.substr(0, lineEnd)), parsed)) {
    error = "this is not an HTTP/1.x request";
    return HeadVerdict::Bad;
  }
  std::size_t start = lineEnd + 1;
  for (;;) {
    std::size_t end = received.find('\n', start);
    if (end == std::string_view::npos || end >= limit) {
      if (received.size() < limit) return HeadVerdict::Incomplete;
      error = "the request head is longer than " + std::to_string(limit) + " bytes";
      return HeadVerdict::Bad;
    }
    std::string_view line = WithoutCarriageReturn(received.substr(start, end - start));
    start = end + 1;
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      error = "a header folded over two lines";
      return HeadVerdict::Bad;
    }
    if (!ParseHeader(line, parsed, error)) return HeadVerdict::Bad;
  }
  request = std::move(parsed);
  headLength = start;
  return HeadVerdict::Whole;
}

bool QueryValue(std::string_view query, std::string_view name, std::string& value) {
  bool found = false;
  ForEachParameter(query, [&](std::string_view key, std::string_view raw) {
    if (PercentDecoded(key) != name) return true;
    value = PercentDecoded(raw);
    found = true;
    return false;
  });
  return found;
}

bool QueryHasOnly(std::string_view query, std::initializer_list<std::string_view> names, std::string& unknown) {
  bool only = true;
  ForEachParameter(query, [&](std::string_view key, std::string_view) {
    std::string decoded = PercentDecoded(key);
    for (std::string_view name : names) {
      if (decoded == name) return true;
    }
    unknown = decoded;
    only = false;
    return false;
  });
  return only;
}

}  // namespace server
