#pragma once
// The bridge's envelope, shared by every transport: requests {id, cmd, args} and
// replies {id, ok: true, result} or {id, ok: false, error}.

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace hushlane::bridge {

struct Request {
  Json id;  // echoed unchanged; a number or a string
  std::string cmd;
  Json args;  // an object, or null for "no arguments"
};

// Validates one decoded request. The id is echoed even when the rest is bad.
Result<Request> parse_request(const Json& message);
// Parses a request from text (one JSON line or WebSocket frame).
Result<Request> parse_request_text(std::string_view text);

Json make_reply(const Json& id, const Result<Json>& outcome);

// The id of a malformed request, when one can be recovered; null otherwise.
Json request_id_of(std::string_view text);

}  // namespace hushlane::bridge
