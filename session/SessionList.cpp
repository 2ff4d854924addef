#include "session/SessionList.h"

namespace session {

SessionList::~SessionList() {
  while (!IsEmpty()) Remove(head);
}

GameSession& SessionList::Append(std::unique_ptr<GameSession> owned) {
  GameSession* session = owned.release();
  session->next = nullptr;
  session->prev = tail;
  if (tail != nullptr) {
    tail->next = session;
  } else {
    head = session;
  }
  tail = session;
  cursor = session;
  ++size;
  return *session;
}

bool SessionList::MoveNext() {
  if (cursor != nullptr && cursor->next != nullptr) {
    cursor = cursor->next;
    return true;
  }
  cursor = head;
  return false;
}

std::unique_ptr<GameSession> SessionList::RemoveCurrent() {
  return cursor != nullptr ? Remove(cursor) : nullptr;
}

std::unique_ptr<GameSession> SessionList::Remove(GameSession* removed) {
  if (cursor == removed) cursor = removed->next != nullptr ? removed->next : removed->prev;
  if (removed->prev != nullptr) {
    removed->prev->next = removed->next;
  } else {
    head = removed->next;
  }
  if (removed->next != nullptr) {
    removed->next->prev = removed->prev;
  } else {
    tail = removed->prev;
  }
  removed->next = removed->prev = nullptr;
  --size;
  return std::unique_ptr<GameSession>(removed);
}

}  // namespace session
