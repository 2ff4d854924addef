#include "session/SessionList.h"

namespace session {

void SessionList::Append(GameSession* session) {
  session->next = nullptr;
  if (cursor == nullptr) {
    session->prev = nullptr;
    head = session;
  } else {
    session->prev = tail;
    tail->next = session;
  }
  tail = session;
  cursor = session;
}

bool SessionList::MoveNext() {
  if (cursor != nullptr && cursor->next != nullptr) {
    cursor = cursor->next;
    return true;
  }
  cursor = head;
  return false;
}

GameSession* SessionList::RemoveCurrent() {
  GameSession* removed = cursor;
  if (removed == nullptr) return nullptr;
  if (removed->prev != nullptr && removed->next != nullptr) {
    removed->prev->next = removed->next;
    removed->next->prev = removed->prev;
    cursor = removed->next;
  } else if (removed->next != nullptr) {
    removed->next->prev = nullptr;
    head = cursor = removed->next;
  } else if (removed->prev != nullptr) {
    removed->prev->next = nullptr;
    tail = cursor = removed->prev;
  } else {
    head = tail = cursor = nullptr;
  }
  removed->next = removed->prev = nullptr;
  return removed;
}

}  // namespace session
