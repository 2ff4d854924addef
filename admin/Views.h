#pragma once
#include <string>

#include "admin/AdminPlane.h"
#include "http/Answer.h"
#include "http/Request.h"

// The admin API's GET paths: what the server looks like now.
namespace admin {

http::Answer ServeStatus(AdminPlane& plane, const http::Request& request);
http::Answer ServeClients(AdminPlane& plane, const http::Request& request);
http::Answer ServeSessions(AdminPlane& plane, const http::Request& request);
http::Answer ServeEvents(AdminPlane& plane, const http::Request& request);
http::Answer ServeBans(AdminPlane& plane, const http::Request& request);
// The samples after ?after=N of the last ten minutes, and the status.
http::Answer ServeHistory(AdminPlane& plane, const http::Request& request);

// The body of GET /api/v1/clients.
std::string ComposeClients(const server::ServerControl& control);

}  // namespace admin
