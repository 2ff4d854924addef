#pragma once
#include <cstddef>
#include <string_view>

namespace server {

// What the metrics port makes of the bytes a scraper has sent so far.
enum class RequestVerdict {
  Incomplete,        // the head has not ended yet
  Metrics,           // GET /metrics
  NotFound,          // a well-formed request for anything else
  MethodNotAllowed,  // /metrics with another method than GET
  BadRequest,        // not HTTP/1.x, or a head of `limit` bytes or more
};

// Judges a request head. A bad request line is judged as soon as it is whole,
// so that a peer speaking something else gets its answer without waiting.
RequestVerdict JudgeRequest(std::string_view received, std::size_t limit);

}  // namespace server
