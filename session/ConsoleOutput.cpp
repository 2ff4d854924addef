#include "session/ConsoleOutput.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <deque>
#include <string>

#include "platform/CriticalSection.h"
#include "platform/ImmediateOutput.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace session {

struct ConsoleWriter::Shared {
  struct Piece {
    ConsoleText kind;
    std::string text;
  };

  explicit Shared(std::FILE* output) : file(output), immediate(output) {}

  // Nothing waits and the thread is in no write: a piece may go out at once
  // and still keep its place.
  bool Idle() const { return pieces.empty() && !writing && unsaidBlocks + unsaidLines == 0; }

  platform::Condition condition;
  platform::Thread thread;
  std::FILE* file;
  // The loop's own writes, those that need no waiting.
  platform::ImmediateOutput immediate;
  std::size_t bound = 0;
  DroppedNote note;
  // Under the condition's lock:
  std::deque<Piece> pieces;
  std::size_t bytes = 0;
  std::uint64_t unsaidBlocks = 0;  // dropped since the writer last said so
  std::uint64_t unsaidLines = 0;
  bool writing = false;  // the thread is in a write, outside the lock
  platform::Tick writeStartTick = 0;
  bool stopping = false;
  bool broken = false;  // a write failed: the output is gone
  bool done = false;    // the writer has ended
};

namespace {

// What POSIX guarantees a pipe takes in one piece (PIPE_BUF).
constexpr std::size_t kAtomicWrite = 4096;
// The thread sleeps until woken: the longest wait the platform knows.
constexpr std::uint32_t kUntilWoken = 0xFFFFFFFFu;
// A write that has not come back for this long goes to an output that nobody
// reads (a stalled log collector, a terminal after Ctrl+S): a stop does not
// wait for it.
constexpr std::uint32_t kStuckWriteMs = 250;
// How often a stop looks again while the writer drains.
constexpr std::uint32_t kStopLookMs = 50;

std::string PlainDroppedNote(std::uint64_t blocks, std::uint64_t lines) {
  char text[160];
  std::snprintf(text, sizeof text,
                "The console was too slow: %" PRIu64 " statistics blocks and %" PRIu64 " lines were not printed.\n",
                blocks, lines);
  return text;
}

void RunWriter(void* argument) {
  auto& shared = *static_cast<ConsoleWriter::Shared*>(argument);
  shared.condition.Enter();
  for (;;) {
    std::string out;
    if (!shared.pieces.empty()) {
      // Whole pieces, as many as one write to a pipe takes in one go: another
      // thread's line never lands inside one of them.
      do {
        out += shared.pieces.front().text;
        shared.bytes -= shared.pieces.front().text.size();
        shared.pieces.pop_front();
      } while (!shared.pieces.empty() && out.size() + shared.pieces.front().text.size() <= kAtomicWrite);
    } else if (shared.unsaidBlocks + shared.unsaidLines > 0) {
      out = shared.note ? shared.note(shared.unsaidBlocks, shared.unsaidLines)
                        : PlainDroppedNote(shared.unsaidBlocks, shared.unsaidLines);
      shared.unsaidBlocks = shared.unsaidLines = 0;
    } else if (shared.stopping || shared.broken) {
      break;
    } else {
      shared.condition.Wait(kUntilWoken);
      continue;
    }
    shared.writing = true;
    shared.writeStartTick = platform::SystemTick();
    shared.condition.Leave();
    bool written = platform::WriteUnbuffered(shared.file, out.data(), out.size());
    shared.condition.Enter();
    shared.writing = false;
    if (!written) shared.broken = true;
  }
  shared.done = true;
  shared.condition.WakeAll();
  shared.condition.Leave();
}

// The writer that other threads' lines go to. Never freed: a stop handler may
// run while the process exits.
struct OtherThreads {
  platform::CriticalSection lock;
  ConsoleWriter* writer = nullptr;
  std::FILE* file = nullptr;
  // A writer has served them: its thread may still hold a write, and stdio
  // would make the exit wait for the same output.
  bool served = false;
};

OtherThreads& Others() {
  static auto* others = new OtherThreads;
  return *others;
}

}  // namespace

ConsoleWriter::~ConsoleWriter() { Stop(1000); }

bool ConsoleWriter::Start(std::FILE* file, std::size_t bound, DroppedNote note) {
  if (shared_ != nullptr) return true;
  // Whatever stdio holds goes first, so that the order stays.
  std::fflush(file);
  auto* shared = new Shared(file);
  shared->bound = bound;
  shared->note = std::move(note);
  if (!shared->thread.Start(RunWriter, shared)) {
    delete shared;
    return false;
  }
  shared_ = shared;
  return true;
}

void ConsoleWriter::ServeOtherThreads() {
  if (shared_ == nullptr) return;
  OtherThreads& others = Others();
  platform::CriticalSectionLock lock(others.lock);
  others.writer = this;
  others.file = shared_->file;
  others.served = true;
}

void ConsoleWriter::Stop(std::uint32_t drainMs) {
  if (shared_ == nullptr) return;
  {
    OtherThreads& others = Others();
    platform::CriticalSectionLock lock(others.lock);
    if (others.writer == this) others.writer = nullptr;
  }
  Shared* shared = shared_;
  shared_ = nullptr;
  shared->condition.Enter();
  shared->stopping = true;
  shared->condition.WakeAll();
  platform::Tick start = platform::SystemTick();
  for (;;) {
    platform::Tick now = platform::SystemTick();
    std::uint32_t waited = platform::ElapsedMs(now, start);
    if (shared->done || waited >= drainMs) break;
    if (shared->writing && platform::ElapsedMs(now, shared->writeStartTick) >= kStuckWriteMs) break;
    shared->condition.Wait(std::min(drainMs - waited, kStopLookMs));
  }
  bool done = shared->done;
  shared->condition.Leave();
  if (done) {
    shared->thread.Join();
    delete shared;
  } else {
    shared->thread.Detach();  // it keeps what it shares: deliberately never freed
  }
}

void ConsoleWriter::CountDropped(ConsoleText kind) {
  bool block = kind == ConsoleText::Statistics;
  (block ? droppedBlocks_ : droppedLines_).fetch_add(1, std::memory_order_relaxed);
  ++(block ? shared_->unsaidBlocks : shared_->unsaidLines);
}

void ConsoleWriter::Write(std::FILE* file, ConsoleText kind, const char* text, bool lineEnd) {
  if (shared_ == nullptr) {
    std::fputs(text, file);
    if (lineEnd) std::fputc('\n', file);
    return;
  }
  std::string piece = text;
  if (lineEnd) piece += '\n';
  Shared& shared = *shared_;
  platform::ConditionLock lock(shared.condition);
  if (!shared.broken && shared.Idle()) {
    long written = shared.immediate.Write(piece.data(), piece.size());
    if (written == static_cast<long>(piece.size())) return;
    if (written < 0) {
      shared.broken = true;
    } else if (written > 0) {
      // The rest of a piece begun follows whole, whatever the bound: a piece
      // is never cut.
      piece.erase(0, static_cast<std::size_t>(written));
      shared.bytes += piece.size();
      shared.pieces.push_back({ConsoleText::Line, std::move(piece)});
      return;
    }
  }
  // Room is made by the oldest statistics blocks, which newer ones replace.
  for (auto waiting = shared.pieces.begin();
       shared.bytes + piece.size() > shared.bound && !shared.broken && waiting != shared.pieces.end();) {
    if (waiting->kind != ConsoleText::Statistics) {
      ++waiting;
      continue;
    }
    shared.bytes -= waiting->text.size();
    waiting = shared.pieces.erase(waiting);
    CountDropped(ConsoleText::Statistics);
  }
  if (shared.broken || shared.bytes + piece.size() > shared.bound) {
    CountDropped(kind);
    return;
  }
  shared.bytes += piece.size();
  shared.pieces.push_back({kind, std::move(piece)});
}

void ConsoleWriter::Flush(std::FILE* file) {
  if (shared_ == nullptr) {
    std::fflush(file);
    return;
  }
  // The thread is woken only for what the output could not take at once.
  Shared& shared = *shared_;
  platform::ConditionLock lock(shared.condition);
  if (!shared.pieces.empty() || shared.unsaidBlocks + shared.unsaidLines > 0) shared.condition.WakeAll();
}

void ActThenWriteLine(void (*act)(), const char* text) {
  OtherThreads& others = Others();
  bool served = false;
  {
    platform::CriticalSectionLock lock(others.lock);
    act();
    if (others.writer != nullptr) {
      others.writer->Write(others.file, ConsoleText::Line, text, true);
      others.writer->Flush(others.file);
      return;
    }
    served = others.served;
  }
  if (!served) {
    std::printf("%s\n", text);
    std::fflush(stdout);
    return;
  }
  // Past stdio: a write that waits here must not leave bytes in its buffer
  // for the exit to wait on.
  std::string line = std::string(text) + '\n';
  platform::WriteUnbuffered(stdout, line.data(), line.size());
}

}  // namespace session
