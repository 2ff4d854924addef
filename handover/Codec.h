#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace handover {

// The snapshot's bytes: little-endian integers, and byte strings and records
// each behind their length, so that a reader always knows where a thing ends
// and can step over what a later writer added.
class Writer {
 public:
  void U8(std::uint8_t value) { out_ += static_cast<char>(value); }
  void U32(std::uint32_t value);
  void U64(std::uint64_t value);
  void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
  void I64(std::int64_t value) { U64(static_cast<std::uint64_t>(value)); }
  void F64(double value);
  void Bytes(std::string_view bytes);
  // A record: its length, then what is written until End. Nests.
  std::size_t Begin();
  void End(std::size_t begun);
  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads what a Writer wrote, never past the end it was given. A read past
// it, or a length that runs past it, fails the reader for good: every later
// read fails too, and Failed() says so.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool U8(std::uint8_t& value);
  bool U32(std::uint32_t& value);
  bool U64(std::uint64_t& value);
  bool I32(std::int32_t& value);
  bool I64(std::int64_t& value);
  bool F64(double& value);
  bool Flag(bool& value);  // a byte of 0 or 1
  // At most `limit` bytes.
  bool Bytes(std::string& value, std::size_t limit);
  // A record's contents, read by a reader of its own: fields a later writer
  // added after the ones read are stepped over.
  bool Record(Reader& record);
  bool AtEnd() const { return at_ == in_.size(); }
  bool Failed() const { return failed_; }
  std::size_t Left() const { return in_.size() - at_; }

 private:
  bool Take(std::size_t count, const char*& start);

  std::string_view in_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace handover
