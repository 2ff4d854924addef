#pragma once
#include "server/HttpAnswer.h"
#include "server/HttpRequest.h"
#include "server/ServerState.h"

// The status page on the admin port: GET / and the page's own files. The
// page holds no data; it takes everything from the API, with the token the
// operator gives it.
namespace server {

HttpAnswer ServePageFile(ServerState& state, const HttpRequest& request);

}  // namespace server
