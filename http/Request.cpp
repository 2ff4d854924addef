#include "http/Request.h"

#include "ascii/Text.h"

namespace http {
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

// "METHOD SP target SP HTTP/1.x"; false when the line is anything else.
bool ParseRequestLine(std::string_view line, Request& request) {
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
bool ParseHeader(std::string_view line, Request& request, std::string& error) {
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
  std::string_view value = ascii::TrimBlanks(line.substr(colon + 1));
  for (char c : value) {
    if (!IsVisible(c) && c != ' ' && c != '\t' && static_cast<unsigned char>(c) < 0x80) {
      error = "a control character in a header value";
      return false;
    }
  }
  bool once = true;
  if (ascii::SameLetters(name, "host")) {
    once = TakeOnce(request.hasHost, request.host, value);
  } else if (ascii::SameLetters(name, "authorization")) {
    once = TakeOnce(request.hasAuthorization, request.authorization, value);
  } else if (ascii::SameLetters(name, "content-type")) {
    request.contentType = value;
  } else if (ascii::SameLetters(name, "transfer-encoding")) {
    request.hasTransferEncoding = true;
  } else if (ascii::SameLetters(name, "content-length")) {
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

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && ascii::HexDigitValue(text[i + 1]) >= 0 &&
        ascii::HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(ascii::HexDigitValue(text[i + 1]) * 16 + ascii::HexDigitValue(text[i + 2]));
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

HeadVerdict ParseRequestHead(std::string_view received, std::size_t limit, Request& request,
                             std::size_t& headLength, std::string& error) {
  std::size_t lineEnd = received.find('\n');
  if (lineEnd == std::string_view::npos) {
    if (received.size() < limit) return HeadVerdict::Incomplete;
    error = "the request line is longer than " + std::to_string(limit) + " bytes";
    return HeadVerdict::Bad;
  }
  Request parsed;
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

}  // namespace http
