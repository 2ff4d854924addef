#pragma once
#include "http/Answer.h"
#include "http/Request.h"
#include "admin/AdminPlane.h"

// The status page on the admin port: GET / and the page's own files. The
// page holds no data; it takes everything from the API, with the token the
// operator gives it.
namespace admin {

http::Answer ServePageFile(AdminPlane& plane, const http::Request& request);

}  // namespace admin
