// session/: the game sessions: forming them, the relay pass, removals, the
// in-game rules, and the console the sessions print to.
#include "session/ConsoleOutput.h"

#include <cinttypes>
#include <cstring>
#include <deque>
#include <string>

#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace session {

struct ConsoleWriter::Shared {
  struct Piece {
    ConsoleText kind;
    std::string text;
  };

  platform::Condition condition;
  platform::Thread thread;
  std::FILE* file = nullptr;
  std::size_t bound = 0;
  DroppedNote note;
  // Under the condition's lock:
  std::deque<Piece> pieces;
  std::size_t bytes = 0;
  std::uint64_t unsaidBlocks = 0;  // dropped since the writer last said so
  std::uint64_t unsaidLines = 0;
  bool stopping = false;
  bool broken = false;  // a write failed: the output is gone
  bool done = false;    // the writer has ended
};

namespace {

// What POSIX guarantees a pipe takes in one piece (PIPE_BUF).
constexpr std::size_t kAtomicWrite = 4096;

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
      // thread's line (the Ctrl+C handler's) never lands inside one of them.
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
      shared.condition.Wait(1000);
      continue;
    }
    shared.condition.Leave();
    bool written = platform::WriteUnbuffered(shared.file, out.data(), out.size());
    shared.condition.Enter();
    if (!written) shared.broken = true;
  }
  shared.done = true;
  shared.condition.WakeAll();
  shared.condition.Leave();
}

}  // namespace

ConsoleWriter::~ConsoleWriter() { Stop(1000); }

bool ConsoleWriter::Start(std::FILE* file, std::size_t bound, DroppedNote note) {
  if (shared_ != nullptr) return true;
  // Whatever stdio holds goes first, so that the order stays.
  std::fflush(file);
  auto* shared = new Shared;
  shared->file = file;
  shared->bound = bound;
  shared->note = std::move(note);
  if (!shared->thread.Start(RunWriter, shared)) {
    delete shared;
    return false;
  }
  shared_ = shared;
  return true;
}

void ConsoleWriter::Stop(std::uint32_t drainMs) {
  if (shared_ == nullptr) return;
  Shared* shared = shared_;
  shared_ = nullptr;
  shared->condition.Enter();
  shared->stopping = true;
  shared->condition.WakeAll();
  platform::Tick start = platform::SystemTick();
  for (;;) {
    std::uint32_t waited = platform::ElapsedMs(platform::SystemTick(), start);
    if (shared->done || waited >= drainMs) break;
    shared->condition.Wait(drainMs - waited);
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

void ConsoleWriter::Write(std::FILE* file, ConsoleText kind, const char* text, bool lineEnd) {
  if (shared_ == nullptr) {
    std::fputs(text, file);
    if (lineEnd) std::fputc('\n', file);
    return;
  }
  std::size_t length = std::strlen(text) + (lineEnd ? 1 : 0);
  Shared& shared = *shared_;
  platform::ConditionLock lock(shared.condition);
  // Room is made by the oldest statistics blocks, which newer ones replace.
  for (auto piece = shared.pieces.begin();
       shared.bytes + length > shared.bound && !shared.broken && piece != shared.pieces.end();) {
    if (piece->kind != ConsoleText::Statistics) {
      ++piece;
      continue;
    }
    shared.bytes -= piece->text.size();
    piece = shared.pieces.erase(piece);
    ++droppedBlocks_;
    ++shared.unsaidBlocks;
  }
  if (shared.broken || shared.bytes + length > shared.bound) {
    ++(kind == ConsoleText::Statistics ? droppedBlocks_ : droppedLines_);
    ++(kind == ConsoleText::Statistics ? shared.unsaidBlocks : shared.unsaidLines);
    return;
  }
  std::string piece = text;
  if (lineEnd) piece += '\n';
  shared.pieces.push_back({kind, std::move(piece)});
  shared.bytes += length;
}

void ConsoleWriter::Flush(std::FILE* file) {
  if (shared_ == nullptr) {
    std::fflush(file);
    return;
  }
  shared_->condition.WakeAll();
}

}  // namespace session
