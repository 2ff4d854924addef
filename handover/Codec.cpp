#include "handover/Codec.h"

#include <cstring>

namespace handover {

void Writer::U32(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out_ += static_cast<char>(value >> (8 * i) & 0xFF);
}

void Writer::U64(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out_ += static_cast<char>(value >> (8 * i) & 0xFF);
}

void Writer::F64(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  U64(bits);
}

void Writer::Bytes(std::string_view bytes) {
  U64(bytes.size());
  out_.append(bytes);
}

std::size_t Writer::Begin() {
  std::size_t at = out_.size();
  U64(0);
  return at;
}

void Writer::End(std::size_t begun) {
  std::uint64_t length = out_.size() - begun - 8;
  for (int i = 0; i < 8; ++i) out_[begun + static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i) & 0xFF);
}

bool Reader::Take(std::size_t count, const char*& start) {
  if (failed_ || count > in_.size() - at_) {
    failed_ = true;
    return false;
  }
  start = in_.data() + at_;
  at_ += count;
  return true;
}

bool Reader::U8(std::uint8_t& value) {
  const char* start = nullptr;
  if (!Take(1, start)) return false;
  value = static_cast<std::uint8_t>(*start);
  return true;
}

bool Reader::U32(std::uint32_t& value) {
  const char* start = nullptr;
  if (!Take(4, start)) return false;
  value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(start[i]);
  return true;
}

bool Reader::U64(std::uint64_t& value) {
  const char* start = nullptr;
  if (!Take(8, start)) return false;
  value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(start[i]);
  return true;
}

bool Reader::I32(std::int32_t& value) {
  std::uint32_t bits = 0;
  if (!U32(bits)) return false;
  value = static_cast<std::int32_t>(bits);
  return true;
}

bool Reader::I64(std::int64_t& value) {
  std::uint64_t bits = 0;
  if (!U64(bits)) return false;
  value = static_cast<std::int64_t>(bits);
  return true;
}

bool Reader::F64(double& value) {
  std::uint64_t bits = 0;
  if (!U64(bits)) return false;
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

bool Reader::Flag(bool& value) {
  std::uint8_t byte = 0;
  if (!U8(byte)) return false;
  if (byte > 1) {
    failed_ = true;
    return false;
  }
  value = byte == 1;
  return true;
}

bool Reader::Bytes(std::string& value, std::size_t limit) {
  std::uint64_t length = 0;
  if (!U64(length)) return false;
  const char* start = nullptr;
  if (length > limit) {
    failed_ = true;
    return false;
  }
  if (!Take(static_cast<std::size_t>(length), start)) return false;
  value.assign(start, static_cast<std::size_t>(length));
  return true;
}

bool Reader::Record(Reader& record) {
  std::uint64_t length = 0;
  if (!U64(length)) return false;
  const char* start = nullptr;
  if (length > Left()) {
    failed_ = true;
    return false;
  }
  if (!Take(static_cast<std::size_t>(length), start)) return false;
  record = Reader(std::string_view(start, static_cast<std::size_t>(length)));
  return true;
}

}  // namespace handover
