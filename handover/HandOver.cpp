#include "handover/HandOver.h"

#include <cinttypes>
#include <cstdlib>
#include <string>
#include <vector>

#include "handover/Snapshot.h"
#include "handover/State.h"
#include "platform/Clock.h"
#include "platform/HandOver.h"
#include "platform/ServiceControl.h"
#include "platform/System.h"
#include "server/BansInForce.h"
#include "server/Notices.h"
#include "server/PortWatch.h"

namespace handover {
namespace {

// The new process starts, reads the state and checks every socket: on a
// loaded machine with a thousand clients that is well under a second. The
// players wait while it does, so a program that falls silent is given up.
constexpr std::uint32_t kReadyWaitMs = 10000;
// The old process's last words come at once, or after the service manager
// has confirmed the new main process (at most 5 s).
constexpr std::uint32_t kGoWaitMs = 10000;
// A refusing program ends by itself right after it has said why.
constexpr std::uint32_t kEndGraceMs = 1000;
// What the console still holds goes out before this process ends.
constexpr std::uint32_t kConsoleDrainMs = 2000;
// On one machine both processes read the same tick; a pause longer than this
// means they do not, and the timers count on from the snapshot's ages.
constexpr std::uint32_t kSaneSnapshotAgeMs = 60000;

struct ProgramStart {
  std::string program;
  std::vector<std::string> argv;
  platform::TakeOverStart takeOver;
};
ProgramStart start;

void SayFailed(server::ServerState& state, const std::string& why) {
  std::string text = "The hand-over asked for by " + state.handOverAskedBy + " did not happen: " + why +
                     ". This process (" + std::to_string(platform::CurrentProcessId()) + ", version " + state.version +
                     ") goes on serving.";
  state.notices.Tell(server::NoticeLevel::Error, server::LogEvent::HandOverFailed, text);
  if (state.observer != nullptr) state.observer->HandOverNews("failed", text);
}

std::string Refusal(const std::string& line) {
  const std::string exec = "FAILED exec ";
  if (line.rfind(exec, 0) == 0) {
    return "the program could not be started (" + server::SocketErrorText(std::atoi(line.c_str() + exec.size())) + ")";
  }
  return "the new program refused it: " + line.substr(7);
}

// The new process could not take over: the old one hears why, and this one
// ends without closing or reading anything the old one still serves.
[[noreturn]] void Refuse(const std::string& why) {
  platform::SendLine(start.takeOver.channel, "FAILED " + why);
  platform::ExitNow(1);
}

}  // namespace

void NoteStart(int argc, char** argv) {
  char path[4096];
  // Read now: once a package has put a new program in its place, the running
  // one's link names a deleted file.
  if (platform::GetModuleFileNameA(path, sizeof path) > 0) start.program = path;
  start.argv.assign(argv, argv + argc);
  start.takeOver = platform::FindTakeOverStart();
  // A SIGUSR2 that reaches this process before the loop runs waits for it.
}

bool TakeOverPending() { return start.takeOver.started; }

void HandOverNow(server::ServerState& state) {
  std::string why;
  if (!platform::HandOverAvailable(why)) {
    SayFailed(state, why + ": let the games end with drain (pelvorin-monitor drain), then restart the server");
    return;
  }
  if (start.program.empty()) {
    SayFailed(state, "the path of this server's program is unknown");
    return;
  }
  platform::Tick now = platform::timeGetTime();
  Snapshot snapshot = Capture(state, now);
  snapshot.writerVersion = state.version;
  snapshot.writerPid = platform::CurrentProcessId();
  std::string bytes = WriteSnapshot(snapshot);
  // This process's lines come before the new one's.
  state.FlushConsole();
  platform::StartedProcess child;
  if (!platform::StartWithHandles(start.program, start.argv, bytes, CarriedSockets(snapshot), child, why)) {
    SayFailed(state, why);
    return;
  }
  std::string line;
  int heard = platform::ReceiveLine(child.channel, line, kReadyWaitMs);
  if (heard == 1 && line == "READY") {
    // A stop asked for meanwhile wins: it was meant for the server that runs.
    if (state.stopEvent.IsSet()) {
      why = "a stop was asked for meanwhile";
    } else if (platform::MoveServiceMainProcess(child.pid, why)) {
      if (platform::SendLine(child.channel, "GO")) {
        state.notices.Notify(server::NoticeLevel::Info, server::LogEvent::HandOver,
                             "Handed over to process %" PRId64 " (%s), asked for by %s: this process ends.", child.pid,
                             start.program.c_str(), state.handOverAskedBy.c_str());
        state.consoleWriter.Stop(kConsoleDrainMs);
        platform::ExitNow(0);
      }
      why = "the new program ended right after it was ready";
      std::string ignored;
      platform::MoveServiceMainProcess(platform::CurrentProcessId(), ignored);
    }
    platform::SendLine(child.channel, "ABORT");
  } else if (heard == 1 && line.rfind("FAILED ", 0) == 0) {
    why = Refusal(line);
  } else if (heard == 0) {
    why = "the new program did not say it was ready within " + std::to_string(kReadyWaitMs / 1000) + " s";
  } else {
    why = "the new program ended before it was ready";
  }
  std::string ended = platform::EndChild(child.pid, kEndGraceMs);
  platform::CloseChannel(child.channel);
  SayFailed(state, why + " (" + start.program + ", process " + std::to_string(child.pid) + ", " + ended + ")");
}

void TakeOverNow(server::ServerState& state) {
  if (!start.takeOver.error.empty()) Refuse(start.takeOver.error);
  Snapshot snapshot;
  std::string why;
  if (!ReadSnapshot(start.takeOver.state, snapshot, why)) Refuse("the old process's state: " + why);
  std::string().swap(start.takeOver.state);
  // The settings the old process runs with: a hand-over changes the program,
  // not the settings.
  state.settings = snapshot.settings;
  if (!server::LoadBans(state, why)) Refuse(why);
  if (!state.poller.Open()) Refuse("this program cannot watch sockets");
  platform::Tick now = platform::timeGetTime();
  platform::Tick base = platform::ElapsedMs(now, snapshot.writtenTick) <= kSaneSnapshotAgeMs ? snapshot.writtenTick : now;
  if (!Restore(state, snapshot, base, why)) Refuse(why);
  if (state.observer != nullptr && !state.observer->TakeOverFrom(snapshot.observer, state.poller, why)) Refuse(why);

  platform::SendLine(start.takeOver.channel, "READY");
  std::string line;
  int heard = platform::ReceiveLine(start.takeOver.channel, line, kGoWaitMs);
  // Gone without a word (-1), the old process serves nobody any more: this
  // one does. Silent, it still might: this one leaves.
  if (heard == 0 || (heard == 1 && line != "GO")) platform::ExitNow(0);
  platform::CloseChannel(start.takeOver.channel);
  start.takeOver.channel = platform::kInvalidSocket;
  platform::HoldServiceReports(false);

  int clients = state.ClientsConnected();
  std::uint32_t pauseMs = platform::ElapsedMs(platform::timeGetTime(), snapshot.writtenTick);
  std::string text = "Took over from process " + std::to_string(snapshot.writerPid) + " (version " +
                     snapshot.writerVersion + ") as process " + std::to_string(platform::CurrentProcessId()) +
                     " (version " + state.version + "): " + std::to_string(snapshot.sessions.size()) + " sessions, " +
                     std::to_string(clients) + " clients";
  if (base == snapshot.writtenTick) text += ", relay paused " + std::to_string(pauseMs) + " ms";
  text += ".";
  state.notices.Tell(server::NoticeLevel::Info, server::LogEvent::HandOverDone, text);
  if (state.observer != nullptr) state.observer->HandOverNews("done", text);
}

}  // namespace handover
