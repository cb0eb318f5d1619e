/*
 * Parses and checks the bridge's request envelope and builds its replies. parse_request_text
 * parses without exceptions and passes the JSON to parse_request, which checks id, then cmd, then
 * args. request_id_of parses a rejected line again to recover its id, so that the failure reply
 * can still be matched to its request.
 */
#include "bridge/request.h"

namespace hushlane::bridge {

Result<Request> parse_request(const Json& message) {
  if (!message.is_object()) return fail("invalid request: expected a JSON object");
  Request request;
  // id is optional; when it is absent it stays null and null is echoed.
  if (auto id = message.find("id"); id != message.end()) {
    if (!id->is_number() && !id->is_string()) {
      return fail("invalid request: `id` must be a number or a string");
    }
    // The id set here is lost when a later check fails, because the failure discards the Request;
    // callers recover it with request_id_of.
    request.id = *id;
  }
  auto cmd = message.find("cmd");
  // A cmd that is missing, not a string or "" is rejected.
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return fail("invalid request: `cmd` must be a non-empty string");
  }
  request.cmd = cmd->get<std::string>();
  if (auto args = message.find("args"); args != message.end()) {
    if (!args->is_object() && !args->is_null()) {
      return fail("invalid args for command `" + request.cmd + "`: expected an object");
    }
    // An explicit null is kept as null, which the registry treats as no arguments.
    request.args = *args;
  }
  return request;
}

Result<Request> parse_request_text(std::string_view text) {
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return fail("invalid request: not valid JSON");
  return parse_request(message);
}

Json make_reply(const Json& id, const Result<Json>& outcome) {
  Json reply = Json::object();
  reply["id"] = id;
  // ok mirrors the outcome, and exactly one of result or error is set below.
  reply["ok"] = outcome.ok();
  if (outcome) {
    reply["result"] = outcome.value();
  } else {
    reply["error"] = outcome.error();
  }
  return reply;
}

Json request_id_of(std::string_view text) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_object()) {
    if (auto id = message.find("id"); id != message.end() && (id->is_number() || id->is_string())) {
      return *id;
    }
  }
  // A line that is not a JSON object, or whose id is neither a number nor a string, answers null.
  return nullptr;
}

}  // namespace hushlane::bridge
