#pragma once
#include <cstdio>

namespace server {

// The -check option: reads server.cfg beside the program as the server would,
// tries to bind every port the server would open and lets each go at once,
// and prints what it found to out. 0 when the server can start as set up, 1
// when not. Writes nothing anywhere else, so it runs under the service's
// sandbox as the server does (the unit runs it before every start).
int RunStartCheck(std::FILE* out);

}  // namespace server
