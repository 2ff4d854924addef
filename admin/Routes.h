#pragma once
#include "admin/AdminPlane.h"
#include "http/Answer.h"
#include "http/Request.h"

// What the admin port answers: GET /metrics, the admin API under /api/v1/
// and the status page at /. Only 127.0.0.1 and localhost by name are served;
// every path but /metrics, /api/v1/status, /api/v1/history and the page's
// files needs the token.
namespace admin {

http::Answer AnswerRequest(AdminPlane& plane, const http::Request& request);

}  // namespace admin
