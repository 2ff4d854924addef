#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "admin/MetricsText.h"
#include "session/ConsoleOutput.h"
#include "support/LoopbackClient.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;

// A pipe as small as the system allows, that nobody reads until Drain.
class StuckPipe {
 public:
  StuckPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    readFd_ = fds[0];
    writer_ = ::fdopen(fds[1], "w");
  }
  ~StuckPipe() {
    if (writer_ != nullptr) {
      // What stdio still holds is dropped rather than waited for: this pipe is the test's own.
      ::fcntl(::fileno(writer_), F_SETFL, O_NONBLOCK);
      std::fclose(writer_);
    }
    if (readFd_ >= 0) ::close(readFd_);
  }
  std::FILE* Writer() const { return writer_; }

  // Should the loop block on the pipe after all, the test reads it after a
  // generous while and fails, rather than hang.
  class Watchdog {
   public:
    explicit Watchdog(const StuckPipe& pipe)
        : thread_([this, fd = pipe.readFd_] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) return;
            rescued_ = true;
            lock.unlock();
            char buffer[4096];
            while (!Done()) {
              pollfd readable{fd, POLLIN, 0};
              if (::poll(&readable, 1, 100) == 1 && ::read(fd, buffer, sizeof buffer) <= 0) break;
            }
          }) {}
    ~Watchdog() { Finish(); }
    // True when the loop needed the pipe read to go on.
    bool Finish() {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      changed_.notify_all();
      if (thread_.joinable()) thread_.join();
      return rescued_;
    }

   private:
    bool Done() {
      std::lock_guard<std::mutex> lock(mutex_);
      return done_;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::atomic<bool> rescued_{false};
    std::thread thread_;
  };

  // Reads on a thread of its own while stop() runs, then to the end.
  template <typename Stop>
  std::string Drain(Stop&& stop) {
    std::string text;
    std::thread reader([&] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(readFd_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    });
    stop();
    std::fclose(writer_);
    writer_ = nullptr;
    reader.join();
    return text;
  }

 private:
  int readFd_ = -1;
  std::FILE* writer_ = nullptr;
};

// Takes the notes of dropped output out of the text; the counts they gave.
struct Dropped {
  std::uint64_t blocks = 0;
  std::uint64_t lines = 0;
  bool lastIsNote = false;
};
Dropped TakeNotes(std::string& text) {
  static const std::string kStart = "The console was too slow: ";
  Dropped dropped;
  std::string rest;
  std::size_t from = 0;
  for (std::size_t at = text.find(kStart); at != std::string::npos; at = text.find(kStart, from)) {
    std::size_t end = text.find('\n', at);
    unsigned long long blocks = 0;
    unsigned long long lines = 0;
    int n = std::sscanf(text.c_str() + at + kStart.size(), "%llu statistics blocks and %llu lines were not printed.",
                        &blocks, &lines);
    if (n != 2 || end == std::string::npos) break;
    rest.append(text, from, at - from);
    dropped.blocks += blocks;
    dropped.lines += lines;
    from = end + 1;
    dropped.lastIsNote = from == text.size();
  }
  rest.append(text, from, std::string::npos);
  text = rest;
  return dropped;
}

// Whole statistics blocks, one after the other, and nothing else.
bool OnlyWholeBlocks(const std::string& text, std::size_t* count) {
  *count = 0;
  for (std::size_t at = 0; at < text.size(); ++*count) {
    int clients = 0, sessions = 0, gathering = 0, group = 0;
    std::sscanf(text.c_str() + at, "TOTAL CLIENTS: %d \nNUM OF SESSIONS: %d \nNUM GATHERING: %d \nPOSSIBILE: %d ", &clients,
                &sessions, &gathering, &group);
    char block[160];
    int length = std::snprintf(block, sizeof block,
                               "TOTAL CLIENTS: %d \nNUM OF SESSIONS: %d \nNUM GATHERING: %d \nPOSSIBILE: %d \n\n", clients,
                               sessions, gathering, group);
    if (text.compare(at, static_cast<std::size_t>(length), block) != 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

// Whole lines, in order, with nothing cut; what is left once they are taken out.
std::string WithoutLines(std::string text, const std::vector<std::string>& lines, bool* inOrder) {
  std::size_t at = 0;
  *inOrder = true;
  for (const std::string& line : lines) {
    std::size_t found = text.find(line, at);
    if (found == std::string::npos) {
      *inOrder = false;
      return text;
    }
    text.erase(found, line.size());
    at = found;
  }
  return text;
}

TEST(SlowConsole, NeverHoldsTheRelayAndDropsWholeStatisticsBlocksFirst) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 2;
  settings.CLIENTS_PER_GROUP = 2;
  TestServer server(settings);
  StuckPipe console;
  ASSERT_NE(console.Writer(), nullptr);
  server.state.console = console.Writer();
  // Room for every chat line below, not for the statistics of every pass.
  ASSERT_TRUE(server.state.consoleWriter.Start(console.Writer(), 16 * 1024));

  LoopbackClient ann = server.Join(0);
  LoopbackClient bob = server.Join(1);
  ASSERT_EQ(ann.ReceiveAll(50).size(), 3u) << "RND, PLR, NUP";
  bob.ReceiveAll(50);
  ann.Send("VER300");
  ann.Send("PNA Ann");
  server.Pass();
  bob.ReceiveAll(50);

  constexpr int kPasses = 600;
  std::vector<std::string> chat;
  StuckPipe::Watchdog watchdog(console);
  for (int i = 0; i < kPasses; ++i) {
    std::string text = "CHA line " + std::to_string(i);
    ASSERT_TRUE(ann.Send(text));
    server.Pass();
    ASSERT_EQ(bob.Receive(2000), text) << "the relay went on at pass " << i;
    chat.push_back("Ann: line " + std::to_string(i) + "\n");
  }
  ASSERT_FALSE(watchdog.Finish()) << "the loop waited for the console";
  std::uint64_t droppedBlocks = server.state.consoleWriter.DroppedBlocks();
  EXPECT_GT(droppedBlocks, 0u) << "the pipe was never full";
  EXPECT_EQ(server.state.consoleWriter.DroppedLines(), 0u);
  std::string metrics = admin::ComposeMetricsText(server.plane.control.Counters());
  EXPECT_NE(metrics.find("pelvorin_console_dropped_total{kind=\"statistics\"} " + std::to_string(droppedBlocks) + "\n"),
            std::string::npos);

  std::string printed = console.Drain([&] { server.state.consoleWriter.Stop(5000); });
  server.state.console = stdout;
  Dropped said = TakeNotes(printed);
  EXPECT_TRUE(said.lastIsNote) << "said once the console drained";
  EXPECT_EQ(said.blocks, droppedBlocks);
  EXPECT_EQ(said.lines, 0u);
  bool inOrder = false;
  std::string rest = WithoutLines(printed, chat, &inOrder);
  EXPECT_TRUE(inOrder) << "every chat line, whole and in order";
  std::size_t blocks = 0;
  EXPECT_TRUE(OnlyWholeBlocks(rest, &blocks)) << "statistics blocks are whole";
  EXPECT_EQ(blocks + droppedBlocks, static_cast<std::size_t>(kPasses + 3)) << "the passes since the writer started";
}

// With no statistics block left to give up, the newest lines are dropped:
// the lines printed keep their order.
TEST(SlowConsole, DropsTheNewestLinesOnlyWhenNoBlockIsLeft) {
  StuckPipe console;
  ASSERT_NE(console.Writer(), nullptr);
  session::ConsoleWriter writer;
  ASSERT_TRUE(writer.Start(console.Writer(), 64));
  std::string sent;
  for (int i = 0; i < 2000; ++i) {
    std::string line = "line " + std::to_string(i);
    writer.Write(console.Writer(), session::ConsoleText::Line, line.c_str(), true);
    writer.Flush(console.Writer());
  }
  EXPECT_GT(writer.DroppedLines(), 0u);
  EXPECT_EQ(writer.DroppedBlocks(), 0u);
  std::uint64_t dropped = writer.DroppedLines();
  std::string printed = console.Drain([&] { writer.Stop(5000); });

  // The console may catch up more than once: each time it says what it
  // missed, and every dropped line is in one of those notes. (A slow writer
  // thread may drop lines before the pipe fills and catch up after, so the
  // last note need not be the last line.)
  Dropped said = TakeNotes(printed);
  EXPECT_EQ(said.blocks, 0u);
  EXPECT_EQ(said.lines, dropped);
  // What was printed is line 0 onwards, each whole, none twice, in order.
  int expected = 0;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < printed.size();) {
    std::size_t end = printed.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a cut line";
    std::string line = printed.substr(at, end - at);
    int number = std::stoi(line.substr(5));
    EXPECT_GE(number, expected) << line;
    expected = number + 1;
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines + dropped, 2000u);
}

// A stop handler's line, from its own thread, while the console takes
// nothing: it returns at once and is printed after what the loop said first.
TEST(SlowConsole, ALineFromAnotherThreadWaitsForNothingAndKeepsItsPlace) {
  StuckPipe console;
  ASSERT_NE(console.Writer(), nullptr);
  session::ConsoleWriter writer;
  ASSERT_TRUE(writer.Start(console.Writer()));
  writer.ServeOtherThreads();
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    lines.push_back("notice " + std::to_string(i) + "\n");
    writer.Write(console.Writer(), session::ConsoleText::Line, lines.back().substr(0, lines.back().size() - 1).c_str(), true);
  }
  writer.Flush(console.Writer());
  StuckPipe::Watchdog watchdog(console);
  static std::atomic<bool> acted{false};
  std::thread handler([] { session::ActThenWriteLine([] { acted = true; }, "Stopping Pelvorin Service."); });
  handler.join();
  ASSERT_FALSE(watchdog.Finish()) << "the line waited for the console";
  EXPECT_TRUE(acted);
  lines.push_back("Stopping Pelvorin Service.\n");
  std::string printed = console.Drain([&] { writer.Stop(5000); });
  bool inOrder = false;
  EXPECT_EQ(WithoutLines(printed, lines, &inOrder), "");
  EXPECT_TRUE(inOrder) << printed;
}

}  // namespace
