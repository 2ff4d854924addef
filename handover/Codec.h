#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Sockets.h"

namespace handover {

// The snapshot's bytes: little-endian integers, and byte strings and records
// each behind their length, so that a reader always knows where a thing ends
// and can step over what a later writer added.
//
// Writer and Reader answer the same calls, so that one list of a record's
// fields, written as a template over either, is the record's only
// description: the writer writes what the list names, the reader reads it
// back in the same order and checks what the list requires.
class Writer {
 public:
  template <std::same_as<std::uint8_t>... T>
  void U8(T... values) { (Little(values, 1), ...); }
  template <std::same_as<std::uint32_t>... T>
  void U32(T... values) { (Little(values, 4), ...); }
  template <std::same_as<std::uint64_t>... T>
  void U64(T... values) { (Little(values, 8), ...); }
  template <std::same_as<std::int32_t>... T>
  void I32(T... values) { (Little(static_cast<std::uint32_t>(values), 4), ...); }
  template <std::same_as<std::int64_t>... T>
  void I64(T... values) { (Little(static_cast<std::uint64_t>(values), 8), ...); }
  void F64(double value);
  // A byte of 0 or 1 each.
  template <std::same_as<bool>... T>
  void Flag(T... values) { (Little(values ? 1u : 0u, 1), ...); }
  // The limit is the reader's to check.
  void Bytes(std::string_view bytes, std::size_t limit = 0);
  // -1 for none, else the descriptor's number.
  void Socket(platform::SocketHandle socket);
  template <typename E>
  void Enum(E value, E /*highest*/) { Little(static_cast<std::uint8_t>(value), 1); }
  // What the reader checks of what it read: nothing to do here.
  void Require(bool) {}

  // A record: its length, then what `fields` writes. Nests.
  template <typename Fields>
  void Record(Fields&& fields) {
    std::size_t begun = Begin();
    fields(*this);
    End(begun);
  }
  // The count of the items (Count: std::uint32_t or std::uint64_t), then each
  // as `item(writer, item)` writes it.
  template <typename Count = std::uint32_t, typename T, typename Item>
  void List(const std::vector<T>& items, std::size_t /*limit*/, Item&& item) {
    Little(static_cast<std::uint64_t>(items.size()), sizeof(Count));
    for (const T& each : items) item(*this, each);
  }
  // A fixed number of counters: that number, then each.
  template <std::size_t N>
  void Array(const std::uint64_t (&values)[N]) {
    Little(N, 4);
    for (std::uint64_t value : values) Little(value, 8);
  }

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Little(std::uint64_t value, std::size_t bytes);
  std::size_t Begin();
  void End(std::size_t begun);

  std::string out_;
};

// Reads what a Writer wrote, never past the end it was given. A read past
// it, a length that runs past it, or a value that a record's list refuses
// fails the reader for good: every later read fails too, and Failed() says
// so, which lets a list of fields be read without a check after each.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <std::same_as<std::uint8_t>... T>
  bool U8(T&... values) { return (Little(values) && ...); }
  template <std::same_as<std::uint32_t>... T>
  bool U32(T&... values) { return (Little(values) && ...); }
  template <std::same_as<std::uint64_t>... T>
  bool U64(T&... values) { return (Little(values) && ...); }
  template <std::same_as<std::int32_t>... T>
  bool I32(T&... values) { return (Signed(values) && ...); }
  template <std::same_as<std::int64_t>... T>
  bool I64(T&... values) { return (Signed(values) && ...); }
  bool F64(double& value);
  template <std::same_as<bool>... T>
  bool Flag(T&... values) { return (OneFlag(values) && ...); }
  // At most `limit` bytes.
  bool Bytes(std::string& value, std::size_t limit);
  // 0 to 2 are standard input, output and error, never a server's socket.
  bool Socket(platform::SocketHandle& socket);
  template <typename E>
  bool Enum(E& value, E highest) {
    std::uint8_t byte = 0;
    if (!Little(byte) || byte > static_cast<std::uint8_t>(highest)) return Fail();
    value = static_cast<E>(byte);
    return true;
  }
  bool Require(bool holds) { return holds || Fail(); }
  bool Fail() {
    failed_ = true;
    return false;
  }

  // A record's contents, read by a reader of its own: fields a later writer
  // added after the ones read are stepped over.
  bool Record(Reader& record);
  template <typename Fields>
  bool Record(Fields&& fields) {
    Reader record("");
    if (!Record(record)) return false;
    fields(record);
    return !record.Failed() || Fail();
  }
  template <typename Count = std::uint32_t, typename T, typename Item>
  bool List(std::vector<T>& items, std::size_t limit, Item&& item) {
    Count count = 0;
    if (!Little(count) || count > limit) return Fail();
    items.assign(static_cast<std::size_t>(count), T{});
    for (T& each : items) item(*this, each);
    return !failed_;
  }
  template <std::size_t N>
  bool Array(std::uint64_t (&values)[N]) {
    std::uint32_t count = 0;
    if (!Little(count) || count != N) return Fail();
    for (std::uint64_t& value : values) Little(value);
    return !failed_;
  }

  bool AtEnd() const { return at_ == in_.size(); }
  bool Failed() const { return failed_; }
  std::size_t Left() const { return in_.size() - at_; }

 private:
  bool Take(std::size_t count, const char*& start);
  template <std::unsigned_integral T>
  bool Little(T& value) {
    const char* start = nullptr;
    if (!Take(sizeof value, start)) return false;
    value = 0;
    for (std::size_t i = sizeof value; i-- > 0;) value = static_cast<T>(value << 8 | static_cast<std::uint8_t>(start[i]));
    return true;
  }
  template <std::signed_integral T>
  bool Signed(T& value) {
    std::make_unsigned_t<T> bits = 0;
    if (!Little(bits)) return false;
    value = static_cast<T>(bits);
    return true;
  }
  bool OneFlag(bool& value);

  std::string_view in_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace handover
