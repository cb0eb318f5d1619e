#pragma once
// Messages the node sends to clients, serialised once and shared by every recipient. Every
// builder keeps its text within the client's frame limit.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "geo.h"

namespace hushlane::relay {

// One serialised text frame, shared between the write queues of its recipients.
using Frame = std::shared_ptr<const std::string>;

Frame make_frame(std::string text);
// Compact JSON text; strings the node holds are valid UTF-8, so this cannot fail.
std::string dump(const Json& value);

// What clients are told about a verified peer.
struct PeerCard {
  std::string peer_id;
  std::string display_name;
};

// The last 6 characters of the peer ID, as clients show it beside the name.
std::string fingerprint(std::string_view peer_id);
Json peer_card_json(const PeerCard& card);
// The same object as compact text, made without building a Json value (a peer-list holds
// hundreds of them and is made for every client that verifies).
std::string peer_card_text(const PeerCard& card);

Frame challenge_frame(std::string_view nonce_hex);
Frame error_frame(std::string_view text);
Frame ping_frame();
Frame ice_servers_frame(const Json& servers);
Frame peer_joined_frame(const PeerCard& card);
Frame peer_left_frame(std::string_view peer_id);
// Fails (empty Frame) only if the payload would push the frame past the client's limit.
Frame signal_frame(std::string_view from_peer_id, const Json& payload);

// Builds `prefix [e1,e2,...] suffix` while the whole text stays within `budget` bytes and the
// array within `max_entries`; `add` refuses the entry that would not fit.
class BoundedArray {
 public:
  BoundedArray(std::string prefix, std::string suffix, std::size_t budget, std::size_t max_entries);
  bool add(const Json& entry);
  // `item`: one entry already serialised as compact JSON.
  bool add_text(std::string_view item);
  std::size_t size() const { return count_; }
  // Bytes still free for entries (for a second array that shares the frame).
  std::size_t remaining() const;
  std::string finish() &&;

 private:
  std::string text_;
  std::string suffix_;
  std::size_t budget_;
  std::size_t max_entries_;
  std::size_t count_ = 0;
};

}  // namespace hushlane::relay
