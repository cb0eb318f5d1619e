#include "relay_message.h"

#include <unordered_map>

#include "wire_limits.h"

namespace hushlane::relay {
namespace {
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
}  // namespace

Frame make_frame(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string fingerprint(std::string_view peer_id) {
  return std::string(peer_id.substr(peer_id.size() - std::min(peer_id.size(), kFingerprintChars)));
}

Json peer_card_json(const PeerCard& card) {
  return Json{{"peerId", card.peer_id},
              {"displayName", card.display_name},
              {"fingerprint", fingerprint(card.peer_id)}};
}

std::string peer_card_text(const PeerCard& card) {
  // Peer IDs are lowercase hex and need no escaping; the name is escaped as dump() would.
  std::string text = R"({"peerId":")";
  text += card.peer_id;
  text += R"(","displayName":)";
  text += dump(Json(card.display_name));
  text += R"(,"fingerprint":")";
  text += fingerprint(card.peer_id);
  text += R"("})";
  return text;
}

Frame challenge_frame(std::string_view nonce_hex) {
  return make_frame(dump(Json{{"type", "challenge"}, {"nonce", nonce_hex}}));
}

Frame error_frame(std::string_view text) {
  // The node's error texts are a small fixed set, and a hostile client makes the node repeat
  // them thousands of times a second: each is serialised once per thread (the tests run
  // several nodes in one process) and shared. The cache is bounded in case a text ever varies.
  constexpr std::size_t kCachedTexts = 64;
  thread_local std::unordered_map<std::string, Frame, StringHash, std::equal_to<>> cache;
  if (auto found = cache.find(text); found != cache.end()) return found->second;
  Frame frame = make_frame(dump(Json{{"type", "error"}, {"message", text}}));
  if (cache.size() < kCachedTexts) cache.emplace(std::string(text), frame);
  return frame;
}

Frame ping_frame() {
  static const Frame kPing = make_frame(R"({"type":"ping"})");
  return kPing;
}

Frame ice_servers_frame(const Json& servers) {
  return make_frame(dump(Json{{"type", "ice-servers"}, {"servers", servers}}));
}

Frame peer_joined_frame(const PeerCard& card) {
  return make_frame(dump(Json{{"type", "peer-joined"}, {"peer", peer_card_json(card)}}));
}

Frame peer_left_frame(std::string_view peer_id) {
  return make_frame(dump(Json{{"type", "peer-left"}, {"peerId", peer_id}}));
}

Frame signal_frame(std::string_view from_peer_id, const Json& payload) {
  std::string text =
      dump(Json{{"type", "signal"}, {"fromPeerId", from_peer_id}, {"payload", payload}});
  if (text.size() > kMaxFrameChars) return nullptr;
  return make_frame(std::move(text));
}

BoundedArray::BoundedArray(std::string prefix, std::string suffix, std::size_t budget,
                           std::size_t max_entries)
    : text_(std::move(prefix)),
      suffix_(std::move(suffix)),
      budget_(budget),
      max_entries_(max_entries) {
  text_.push_back('[');
}

bool BoundedArray::add(const Json& entry) {
  if (count_ >= max_entries_) return false;
  return add_text(dump(entry));
}

bool BoundedArray::add_text(std::string_view item) {
  if (count_ >= max_entries_) return false;
  std::size_t separator = count_ == 0 ? 0 : 1;
  // What the finished text would need: current + separator + item + ']' + suffix.
  if (text_.size() + separator + item.size() + 1 + suffix_.size() > budget_) return false;
  if (separator) text_.push_back(',');
  text_ += item;
  ++count_;
  return true;
}

std::size_t BoundedArray::remaining() const {
  std::size_t used = text_.size() + 1 + suffix_.size();
  return used >= budget_ ? 0 : budget_ - used;
}

std::string BoundedArray::finish() && {
  text_.push_back(']');
  text_ += suffix_;
  return std::move(text_);
}

}  // namespace hushlane::relay
