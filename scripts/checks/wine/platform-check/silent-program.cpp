// A new program that never answers, for the Wine check's hand-overs: put in
// the server's place, it takes the sockets passed to it as the server does,
// then says nothing until the old server ends it.
#include <windows.h>

#include "platform/HandOver.h"

int main() {
  platform::TakeOverStart start = platform::FindTakeOverStart();
  if (!start.started) return 2;
  // Bounded, should nobody end it.
  ::Sleep(120000);
  return 3;
}
