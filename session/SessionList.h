#pragma once
#include <memory>

#include "session/GameSession.h"

namespace session {

// The running sessions, oldest first, with a cursor for the walk of each pass.
// The list owns the sessions it links; one that is removed comes back to its
// remover, who ends it.
class SessionList {
 public:
  SessionList() = default;
  ~SessionList();
  SessionList(const SessionList&) = delete;
  SessionList& operator=(const SessionList&) = delete;

  bool IsEmpty() const { return head == nullptr; }
  // The sessions running now: kept by Append and Remove, the only ways in and out.
  int Size() const { return size; }
  GameSession* Current() const { return cursor; }
  GameSession* Head() const { return head; }
  GameSession* Tail() const { return tail; }

  // Links the session at the tail and makes it the current one.
  GameSession& Append(std::unique_ptr<GameSession> session);
  void MoveFirst() { cursor = head; }
  // False (and the cursor back at the head) when the current one was the last.
  bool MoveNext();
  // Unlinks the current session; the cursor moves to its successor, or to its
  // predecessor when it was the tail.
  std::unique_ptr<GameSession> RemoveCurrent();
  // Unlinks any linked session; the cursor moves as RemoveCurrent moves it
  // when it stood there, and stays otherwise.
  std::unique_ptr<GameSession> Remove(GameSession* session);

 private:
  GameSession* head = nullptr;
  GameSession* tail = nullptr;
  GameSession* cursor = nullptr;
  int size = 0;
};

}  // namespace session
