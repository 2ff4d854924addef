#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace session {

// What the loop prints on the console, in whole pieces.
enum class ConsoleText : std::uint8_t {
  Statistics,  // the block after a pass: the next pass prints a fresh one
  Line,        // a chat copy, a COST line, a notice: each one says something once
};

// The console's writer. Until Start, every piece is written to the file at
// once, on the caller's thread (start-up, the tests). After Start a piece is
// written at once only where the output takes it without waiting; whatever it
// cannot take is left to a thread of its own, so that a slow terminal or a
// pipe nobody reads never holds the loop: pieces wait in a buffer of a
// bounded size, and past it whole statistics blocks are dropped first, oldest
// first; lines only when no block is left to drop, and then the newest, so
// those printed keep their order. Nothing is ever cut. When the output has
// caught up, the writer says what was dropped. The thread sleeps while the
// output keeps up: an idle server wakes nobody ten times a second.
//
// A thread rather than O_NONBLOCK on standard output: that flag belongs to the
// open file that the shell and the terminal share with the server, and would
// make their own writes fail. A thread works on a terminal, a pipe, a file or
// a Windows console alike, and the loop's part stays a copy under a lock.
class ConsoleWriter {
 public:
  // The buffer of a console that cannot keep up: minutes of statistics.
  static constexpr std::size_t kDefaultBound = 64 * 1024;

  ConsoleWriter() = default;
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // How the writer says what was dropped: a whole line, its end included.
  using DroppedNote = std::function<std::string(std::uint64_t blocks, std::uint64_t lines)>;

  // From now on the writer thread writes to file what it cannot take at once;
  // false (and written at once as before) when no thread can be started. A
  // log gives its own note.
  bool Start(std::FILE* file, std::size_t bound = kDefaultBound, DroppedNote note = nullptr);
  // Waits up to drainMs for what is buffered to go out, then ends the writer.
  // A writer stuck on an output that nobody reads is not waited for: it is
  // left to the process's exit, with what it holds.
  void Stop(std::uint32_t drainMs);
  bool IsStarted() const { return shared_ != nullptr; }

  // Lines that other threads write with ActThenWriteLine go to this writer
  // from now on, until it stops: the program's console.
  void ServeOtherThreads();

  // A piece of text; with lineEnd, a line end is added to it.
  void Write(std::FILE* file, ConsoleText kind, const char* text, bool lineEnd);
  // Sends what waits on its way: the end of a pass.
  void Flush(std::FILE* file);

  // Since start-up, pieces that were never printed.
  std::uint64_t DroppedBlocks() const { return droppedBlocks_.load(std::memory_order_relaxed); }
  std::uint64_t DroppedLines() const { return droppedLines_.load(std::memory_order_relaxed); }
  // What an earlier process of the same server had dropped, counted on.
  void CountDropped(std::uint64_t blocks, std::uint64_t lines) {
    droppedBlocks_.fetch_add(blocks, std::memory_order_relaxed);
    droppedLines_.fetch_add(lines, std::memory_order_relaxed);
  }

  struct Shared;

 private:
  void CountDropped(ConsoleText kind);

  Shared* shared_ = nullptr;
  // Counted under the writer's lock, by the loop or another thread's line.
  std::atomic<std::uint64_t> droppedBlocks_{0};
  std::atomic<std::uint64_t> droppedLines_{0};
};

// For a thread other than the loop's, such as a stop handler's: carries out
// `act` (the stop request), then writes a line (its line end is added). The
// line is handed to the program's console writer while it runs, so that it
// never waits for the console and keeps its place among the loop's texts;
// the writer cannot end between the act and the hand-over, so a server that
// ends at once still says it. Without a writer it goes to standard output.
// Safe at any time, also while the process exits.
void ActThenWriteLine(void (*act)(), const char* text);

}  // namespace session
