#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Poller.h"
#include "server/Refusal.h"
#include "server/Reload.h"
#include "session/SessionHost.h"

namespace server {

// The status line's counters of one pass.
struct PassCounts {
  std::int32_t clients = 0;
  std::int32_t gathered = 0;
  std::int32_t sessions = 0;
};

// Whoever watches the loop from beside it: the admin plane. The loop tells it
// what happens as it happens and lends it turns of its wait for sockets of
// its own, and knows nothing more of it; the observer acts on the loop only
// through ServerControl. Calls come on the loop's thread.
class ServerObserver {
 public:
  // Start-up, once the settings and the bans are read: false, with the text
  // for the operator in failure, when the start must stop.
  virtual bool Prepare(std::string& failure) = 0;
  // The loop's ports are open: the observer opens its own, watched by poller.
  virtual void Open(platform::Poller& poller) = 0;
  // The poller found one of the observer's sockets ready: its token is one
  // of kObserverTokens (PollTokens.h), which the observer hands its sockets.
  virtual void ServeReady(std::uint32_t token, unsigned events) = 0;
  // Once a pass, after the session walk, with the counts of the pass.
  virtual void PassEnded(const PassCounts& counts) = 0;
  // A reload, once server.cfg and the ban file have read: the observer reads
  // again what it takes from the settings (the token) for `next`. False, with
  // why added to report.errors, when that cannot be read: then nothing
  // changes anywhere. True once its part is in force (report.tokenChanged).
  virtual bool Reload(const settings::ServerSettings& next, ReloadReport& report) = 0;

  // What happened. A removal is told before the player's connection closes.
  virtual void SessionFormed(const session::GameSession& game) = 0;
  virtual void PlayerRemoved(const session::GameSession& game, int player, session::RemovalCause cause) = 0;
  virtual void ChatCopied(const session::GameSession& game, int player, const char* text) = 0;
  // A lobby client was let go: cause "idle", "failed", "kicked" or "drain".
  virtual void LobbyClientDropped(int slot, const char* cause) = 0;
  // A newcomer of `address` was turned away on `slot` right after its accept.
  virtual void ClientRefused(int slot, std::uint32_t address, Refusal refusal) = 0;

  // A hand-over to a new process: the observer's own state as one piece,
  // and the sockets it keeps, which go over with the loop's.
  virtual void SaveForHandOver(std::string& saved, std::vector<platform::SocketHandle>& sockets) = 0;
  // The new process, in place of Prepare and Open: takes what the old one
  // saved. False, with the text for the operator in failure, when it cannot.
  virtual bool TakeOverFrom(std::string_view saved, platform::Poller& poller, std::string& failure) = 0;
  // What became of a hand-over: "failed" in the old process, which goes on,
  // or "done" in the new one, with the operator's text.
  virtual void HandOverNews(const char* outcome, const std::string& text) = 0;

 protected:
  ~ServerObserver() = default;
};

}  // namespace server
