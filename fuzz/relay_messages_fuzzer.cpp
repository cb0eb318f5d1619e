// Every text frame a client or a linked node can send goes through the two readers: neither
// may crash, and a message they accept must serialise again (the node forwards what it
// parsed, so an accepted value that cannot be written back would end the node's thread).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "client_message.h"
#include "federation_message.h"
#include "relay_message.h"

using namespace hushlane::relay;

namespace {

void reserialise(const ClientMessage& message) {
  if (const auto* signal = std::get_if<SignalMessage>(&message)) {
    // An oversized payload is refused with an empty frame, never a throw.
    (void)signal_frame(signal->target_peer_id, signal->payload);
  } else if (const auto* reg = std::get_if<RegisterMessage>(&message)) {
    (void)peer_joined_frame(PeerCard{reg->peer_id, reg->display_name});
  }
}

void reserialise(const FederationMessage& message) {
  if (const auto* add = std::get_if<FedPeersAdd>(&message)) {
    (void)fed_peers_add_frame(add->peers);
  } else if (const auto* remove = std::get_if<FedPeersRemove>(&message)) {
    (void)fed_peers_remove_frame(remove->peer_ids);
  } else if (const auto* signal = std::get_if<FedSignal>(&message)) {
    (void)fed_signal_frame(signal->from_peer_id, signal->target_peer_id, signal->payload);
  } else if (const auto* info = std::get_if<FedNodeInfo>(&message)) {
    (void)fed_node_info_frame(info->geo, info->version);
  } else if (const auto* challenge = std::get_if<FedChallenge>(&message)) {
    (void)fed_challenge_frame(challenge->nonce, challenge->url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto client = parse_client_message(text); client.ok()) {
    reserialise(*client);
  } else if (client.error().empty()) {
    __builtin_trap();  // every refusal carries the text the client is sent
  }
  if (auto federation = parse_federation_message(text); federation.ok()) {
    reserialise(*federation);
  } else if (federation.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
