#pragma once
#include "server/HttpAnswer.h"
#include "server/HttpRequest.h"
#include "server/ServerState.h"

// What the admin port answers: GET /metrics, the admin API under /api/v1/
// and the status page at /. Only 127.0.0.1 and localhost by name are served;
// every path but /metrics, /api/v1/status, /api/v1/history and the page's
// files needs the token.
namespace server {

HttpAnswer AnswerRequest(ServerState& state, const HttpRequest& request);

// Answers every whole request the port holds, from the server as it stands now.
void AnswerWaitingRequests(ServerState& state);

}  // namespace server
