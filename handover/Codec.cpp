#include "handover/Codec.h"

#include <climits>
#include <cstring>

namespace handover {

void Writer::Little(std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out_ += static_cast<char>(value >> (8 * i) & 0xFF);
}

void Writer::F64(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  Little(bits, 8);
}

void Writer::Bytes(std::string_view bytes, std::size_t) {
  Little(bytes.size(), 8);
  out_.append(bytes);
}

void Writer::Socket(platform::SocketHandle socket) {
  Little(static_cast<std::uint64_t>(socket == platform::kInvalidSocket ? -1 : static_cast<std::int64_t>(socket)), 8);
}

std::size_t Writer::Begin() {
  std::size_t at = out_.size();
  Little(0, 8);
  return at;
}

void Writer::End(std::size_t begun) {
  std::uint64_t length = out_.size() - begun - 8;
  for (int i = 0; i < 8; ++i) out_[begun + static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i) & 0xFF);
}

bool Reader::Take(std::size_t count, const char*& start) {
  if (failed_ || count > in_.size() - at_) return Fail();
  start = in_.data() + at_;
  at_ += count;
  return true;
}

bool Reader::F64(double& value) {
  std::uint64_t bits = 0;
  if (!Little(bits)) return false;
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

bool Reader::OneFlag(bool& value) {
  std::uint8_t byte = 0;
  if (!Little(byte)) return false;
  if (byte > 1) return Fail();
  value = byte == 1;
  return true;
}

bool Reader::Bytes(std::string& value, std::size_t limit) {
  std::uint64_t length = 0;
  if (!Little(length)) return false;
  if (length > limit) return Fail();
  const char* start = nullptr;
  if (!Take(static_cast<std::size_t>(length), start)) return false;
  value.assign(start, static_cast<std::size_t>(length));
  return true;
}

bool Reader::Socket(platform::SocketHandle& socket) {
  std::int64_t number = 0;
  if (!Signed(number)) return false;
  if (number == -1) {
    socket = platform::kInvalidSocket;
    return true;
  }
  if (number < 3 || number > INT_MAX) return Fail();
  socket = static_cast<platform::SocketHandle>(number);
  return true;
}

bool Reader::Record(Reader& record) {
  std::uint64_t length = 0;
  if (!Little(length)) return false;
  if (length > Left()) return Fail();
  const char* start = nullptr;
  if (!Take(static_cast<std::size_t>(length), start)) return false;
  record = Reader(std::string_view(start, static_cast<std::size_t>(length)));
  return true;
}

}  // namespace handover
