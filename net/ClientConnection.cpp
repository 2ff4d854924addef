#include "net/ClientConnection.h"

#include <cstring>

namespace net {

int ClientConnection::OpenListener(int listenPort, platform::BindScope scope) {
  port = listenPort;
  bindScope = scope;
  sessionStamp = 0;
  std::memset(receiveBuffer, 0, sizeof receiveBuffer);
  DropPendingSend();
  return endpoint.Listen(port, scope);
}

int ClientConnection::AcceptClient() {
  int result = endpoint.Accept();
  std::memset(receiveBuffer, 0, sizeof receiveBuffer);
  std::memset(message, 0, sizeof message);
  if (result == 1) {
    lastActivityTick = platform::timeGetTime();
    DropPendingSend();
  }
  return result;
}

int ClientConnection::ReceiveMessage() {
  int result = endpoint.Receive(receiveBuffer);
  if (result > 0) {
    std::memcpy(message, receiveBuffer, static_cast<size_t>(result));  // ends with its NUL
  } else {
    message[0] = '\0';
  }
  std::memset(receiveBuffer, 0, sizeof receiveBuffer);
  return result;
}

bool ClientConnection::FinishPendingSend() {
  while (pendingOffset < pendingLength) {
    int sent = endpoint.Send(pendingBytes + pendingOffset, pendingLength - pendingOffset);
    if (sent <= 0) {
      // A failed peer takes its tail with it; the next receive finds the failure.
      if (sent < 0) DropPendingSend();
      return false;
    }
    pendingOffset += sent;
  }
  DropPendingSend();
  return true;
}

int ClientConnection::SendMessage(const char* text) {
  int total = static_cast<int>(std::strlen(text)) + 1;
  if (total > kMessageSize || !IsConnected()) return -1;
  // A message never starts while an earlier one is unfinished: it is refused whole.
  if (!FinishPendingSend()) return -1;
  int sent = 0;
  while (sent < total) {
    int result = endpoint.Send(text + sent, total - sent);
    if (result == 0 && sent > 0) {
      // Keep the rest, to go out before anything else reaches this peer.
      pendingLength = total - sent;
      pendingOffset = 0;
      std::memcpy(pendingBytes, text + sent, static_cast<size_t>(pendingLength));
    }
    if (result <= 0) return -1;
    sent += result;
  }
  return sent;
}

void ClientConnection::ResetConnection() {
  endpoint.Close();
  OpenListener(port, bindScope);
}

}  // namespace net
