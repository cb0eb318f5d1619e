/*
 * Turns one client text frame into a typed ClientMessage, or into one short error text.
 * parse_client_message checks the frame size, then parse_typed_object checks nesting depth, parses
 * the JSON and requires an object with a string `type`. The type string picks a per-type parser
 * that checks each field's JSON type and format before building the message. Signal payloads are
 * rebuilt from their checked fields. parse_typed_object and parse_signal_payload are also exported
 * for other readers.
 */
#include "client_message.h"

#include "base/hex.h"
#include "wire_limits.h"

namespace hushlane::relay {
namespace {

// Nesting depth of JSON text, counting brackets outside strings; stops early past the limit.
bool nesting_within_limit(std::string_view text) {
  // Brackets inside strings are skipped, and `escaped` stops an escaped quote from ending a
  // string. For example, `{"a":"[[\"{"}` reaches a depth of only 1.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // This runs before Json::parse, so over-deep text is refused without ever being parsed. Bad
      // syntax is left for the parser to reject.
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  // The pointer points into `object` and is valid only while `object` lives. It is null when the
  // key is absent.
  return it == object.end() ? nullptr : &*it;
}

bool has_control_characters(std::string_view text) {
  for (unsigned char c : text) {
    // Only C0 controls and DEL count. Bytes of 0x80 and above, as in UTF-8 names, pass because `c`
    // is unsigned.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool is_device_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxDeviceIdChars) return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<ClientMessage> parse_register(const Json& message) {
  const Json* peer_id = member(message, "peerId");
  // The checks short-circuit, so get_ref is only reached once the value is known to be a string.
  if (!peer_id || !peer_id->is_string() || !is_peer_id(peer_id->get_ref<const std::string&>())) {
    return fail("invalid register: peerId must be 64 lowercase hex characters");
  }
  const Json* name = member(message, "displayName");
  if (!name || !name->is_string()) return fail("invalid register: displayName must be a string");
  const auto& name_text = name->get_ref<const std::string&>();
  if (name_text.size() > kMaxDisplayNameBytes || has_control_characters(name_text)) {
    return fail("invalid register: displayName is too long or has control characters");
  }
  const Json* device = member(message, "deviceId");
  if (!device || !device->is_string() || !is_device_id(device->get_ref<const std::string&>())) {
    return fail("invalid register: deviceId must be 1-64 letters, digits, '-' or '_'");
  }
  // `geo` starts empty. A missing or null `geo` leaves it that way, and it is not treated as an
  // error.
  RegisterMessage out{peer_id->get<std::string>(), name_text, device->get<std::string>(), {}};
  if (const Json* geo = member(message, "geo"); geo && !geo->is_null()) {
    auto parsed = parse_geo(*geo);
    if (!parsed) return fail("invalid register: " + parsed.error());
    out.geo = *parsed;
  }
  return ClientMessage{std::move(out)};
}

Result<ClientMessage> parse_challenge_response(const Json& message) {
  const Json* signature = member(message, "signature");
  ChallengeResponseMessage out;
  if (!signature || !signature->is_string() ||
      !from_hex(signature->get_ref<const std::string&>(), out.signature)) {
    return fail("invalid challenge-response: signature must be 128 hex characters");
  }
  return ClientMessage{out};
}

Result<ClientMessage> parse_signal(const Json& message) {
  const Json* target = member(message, "targetPeerId");
  if (!target || !target->is_string() || !is_peer_id(target->get_ref<const std::string&>())) {
    return fail("invalid signal: targetPeerId must be a peer ID");
  }
  const Json* payload = member(message, "payload");
  // Only presence is checked here. The payload's shape is left to parse_signal_payload.
  if (!payload) return fail("invalid signal payload");
  auto checked = parse_signal_payload(*payload);
  if (!checked) return checked.failure();
  return ClientMessage{SignalMessage{target->get<std::string>(), std::move(checked).value()}};
}

Result<ClientMessage> parse_geo_update(const Json& message) {
  const Json* geo = member(message, "geo");
  // Unlike in register, `geo` is required here. A null value goes to parse_geo, which decides
  // whether it is accepted.
  if (!geo) return fail("invalid geo-update: geo is missing");
  auto parsed = parse_geo(*geo);
  if (!parsed) return fail("invalid geo-update: " + parsed.error());
  return ClientMessage{GeoUpdateMessage{*parsed}};
}

}  // namespace

bool is_peer_id(std::string_view text) { return is_lower_hex(text, kPeerIdChars); }

Result<Json> parse_typed_object(std::string_view text) {
  if (!nesting_within_limit(text)) return fail("message is nested too deeply");
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return fail("malformed JSON");
  if (!message.is_object()) return fail("message must be a JSON object");
  const Json* type = member(message, "type");
  if (!type || !type->is_string()) return fail("message needs a string type");
  return message;
}

Result<Json> parse_signal_payload(const Json& payload) {
  if (!payload.is_object()) return fail("invalid signal payload");
  const Json* type = member(payload, "type");
  if (!type || !type->is_string()) return fail("invalid signal payload");
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "offer" || kind == "answer") {
    const Json* sdp = member(payload, "sdp");
    if (!sdp || !sdp->is_string()) return fail("invalid signal payload");
    // Only `type` and `sdp` are copied, so any other fields the client sent are dropped.
    return Json{{"type", kind}, {"sdp", *sdp}};
  }
  if (kind == "ice-candidate") {
    const Json* candidate = member(payload, "candidate");
    const Json* mid = member(payload, "sdpMid");
    const Json* index = member(payload, "sdpMLineIndex");
    // `sdpMid` and `sdpMLineIndex` must both be present even when null. A missing key fails.
    if (!candidate || !candidate->is_string() || !mid || !(mid->is_string() || mid->is_null()) ||
        !index) {
      return fail("invalid signal payload");
    }
    Json line_index = nullptr;
    // An unsigned integer up to 65535 is kept, for example 3. Null stays null. Values such as -1,
    // 70000 or 1.5 are refused.
    if (index->is_number_unsigned() && index->get<std::uint64_t>() <= 65535) {
      line_index = index->get<std::uint64_t>();
    } else if (!index->is_null()) {
      return fail("invalid signal payload");
    }
    return Json{
        {"type", kind}, {"candidate", *candidate}, {"sdpMid", *mid}, {"sdpMLineIndex", line_index}};
  }
  return fail("invalid signal payload");
}

Result<ClientMessage> parse_client_message(std::string_view text) {
  // The size is checked before any scanning or parsing.
  if (text.size() > kMaxFrameChars) return fail("message too large");
  auto parsed = parse_typed_object(text);
  if (!parsed) return parsed.failure();
  const Json& message = *parsed;
  // parse_typed_object guaranteed a string `type`, so this lookup and get_ref find it.
  const auto& type = message["type"].get_ref<const std::string&>();
  if (type == "register") return parse_register(message);
  if (type == "challenge-response") return parse_challenge_response(message);
  if (type == "signal") return parse_signal(message);
  if (type == "geo-update") return parse_geo_update(message);
  if (type == "pong") return ClientMessage{PongMessage{}};
  // Any other type string, including a correct one with wrong case, is refused.
  return fail("unknown message type");
}

}  // namespace hushlane::relay
