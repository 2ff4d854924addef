#pragma once
#include "session/GameSession.h"

namespace session {

// The running sessions, oldest first, with a cursor for the walk of each pass.
// The list links sessions; whoever removes one ends and frees it.
class SessionList {
 public:
  SessionList() = default;
  SessionList(const SessionList&) = delete;
  SessionList& operator=(const SessionList&) = delete;

  bool IsEmpty() const { return cursor == nullptr; }
  GameSession* Current() const { return cursor; }
  GameSession* Head() const { return head; }
  GameSession* Tail() const { return tail; }

  void Append(GameSession* session);
  void MoveFirst() { cursor = head; }
  // False (and the cursor back at the head) when the current one was the last.
  bool MoveNext();
  // Unlinks the current session; the cursor moves to its successor, or to its
  // predecessor when it was the tail.
  GameSession* RemoveCurrent();

 private:
  GameSession* head = nullptr;
  GameSession* tail = nullptr;
  GameSession* cursor = nullptr;
};

}  // namespace session
