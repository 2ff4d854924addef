#pragma once
#include <string>

#include "server/HttpAnswer.h"
#include "server/HttpRequest.h"
#include "server/ServerState.h"

// The admin API's GET paths: what the server looks like now.
namespace server {

HttpAnswer ServeStatus(ServerState& state, const HttpRequest& request);
HttpAnswer ServeClients(ServerState& state, const HttpRequest& request);
HttpAnswer ServeSessions(ServerState& state, const HttpRequest& request);
HttpAnswer ServeEvents(ServerState& state, const HttpRequest& request);
HttpAnswer ServeBans(ServerState& state, const HttpRequest& request);
// The samples after ?after=N of the last ten minutes, and the status.
HttpAnswer ServeHistory(ServerState& state, const HttpRequest& request);

// The body of GET /api/v1/clients.
std::string ComposeClients(const ServerState& state);

}  // namespace server
