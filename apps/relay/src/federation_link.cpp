/*
 * Runs one authenticated federation link over a WebSocket, from either side. The acceptor sends a
 * challenge with its nonce and URL. The dialer answers with its own nonce, its URL and a MAC. The
 * acceptor verifies that MAC and replies with a welcome carrying its own MAC, which the dialer
 * verifies; both sides then become linked and hand messages to the Hub. begin arms a deadline for
 * the whole handshake. finish, reached when a read fails, returns the slot, unregisters the link,
 * tells the Hub if the link had been up and calls the end callback once.
 */
#include "federation_link.h"

#include <sodium.h>

#include "base/hex.h"
#include "hub.h"
#include "log.h"
#include "wire_limits.h"

namespace hushlane::relay {
namespace {
// One link carries many peers' traffic, so its send queue allows 16 MiB and 65536 frames, well
// above a client's default limits, before the link is dropped as too slow.
constexpr std::size_t kLinkQueueBytes = 16u << 20;
constexpr std::size_t kLinkQueueFrames = 65536;

std::string fresh_nonce() {
  std::array<std::uint8_t, kNonceBytes> nonce{};
  // A fresh random nonce per handshake means a MAC recorded from an earlier handshake does not
  // match the new transcript.
  randombytes_buf(nonce.data(), nonce.size());
  return to_hex(nonce);
}
}  // namespace

FederationLink::FederationLink(WsStream&& ws, Hub& hub, std::shared_ptr<const FederationKey> key,
                               const Limits& limits, OpenConnections& open, FederationRole role)
    : ws_(std::move(ws)),
      hub_(hub),
      key_(std::move(key)),
      limits_(limits),
      open_(open),
      role_(role),
      writer_(ws_, kLinkQueueBytes, kLinkQueueFrames),
      deadline_(ws_.get_executor()),
      state_(role == FederationRole::dialer ? State::awaiting_challenge : State::awaiting_auth) {}

void FederationLink::begin() {
  open_id_ = open_.add(weak_from_this());
  beast::get_lowest_layer(ws_).expires_never();
  // WebSocket pings keep the link alive; no answer within the limit closes it.
  websocket::stream_base::timeout timeouts{std::chrono::seconds(10),
                                           limits_.ping_interval + limits_.pong_timeout, true};
  ws_.set_option(timeouts);
  ws_.read_message_max(kMaxFederationFrame);
  ws_.auto_fragment(false);
  deadline_.expires_after(limits_.auth_timeout);
  deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // Acts only if the handshake never finished; a cancelled wait, or a link already up or gone,
    // is left alone.
    if (ec || self->state_ == State::linked || self->state_ == State::closed) return;
    log::warn("federation handshake timed out");
    self->close("federation handshake timed out");
  });
}

void FederationLink::accept(UpgradeRequest request, ConnectionLimits::Slot slot) {
  // The slot is held for the link's whole life and returned in finish.
  slot_ = std::move(slot);
  begin();
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    if (ec) {
      self->finish();
      return;
    }
    self->own_nonce_ = fresh_nonce();
    // The acceptor speaks first; its nonce ties the dialer's MAC to this one connection.
    self->send(fed_challenge_frame(self->own_nonce_, self->hub_.public_url()));
    self->read_next();
  });
}

void FederationLink::start_dialed(Ended on_end) {
  on_end_ = std::move(on_end);
  begin();
  read_next();
}

void FederationLink::send(const Frame& frame) {
  if (state_ == State::closing || state_ == State::closed) return;
  // A full queue means the peer cannot keep up. The socket is cut at once, since a polite close
  // would wait behind the backlog.
  if (!writer_.push(frame, shared_from_this())) {
    log::warn("federation link to " + remote_url_ + " cannot keep up; dropping it");
    force_close();
  }
}

void FederationLink::close(std::string_view reason) {
  if (state_ == State::closing || state_ == State::closed) return;
  state_ = State::closing;
  deadline_.cancel();
  websocket::close_reason why(websocket::close_code::going_away, reason);
  // The close code depends on the reason text: "authentication" gives policy_error, anything else
  // going_away.
  if (reason.find("authentication") != std::string_view::npos) {
    why.code = websocket::close_code::policy_error;
  }
  writer_.after_flush([self = shared_from_this(), why] {
    self->ws_.async_close(why, [self](beast::error_code ec) {
      if (ec) self->force_close();
    });
  });
}

void FederationLink::force_close() {
  if (state_ == State::closed) return;
  state_ = State::closing;
  writer_.abandon();
  deadline_.cancel();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

void FederationLink::read_next() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->on_read(ec);
  });
}

void FederationLink::on_read(beast::error_code ec) {
  if (ec) {
    finish();
    return;
  }
  // While closing, arriving frames are read but ignored, and reading goes on until finish marks
  // the link closed.
  if (state_ != State::closing) {
    auto data = buffer_.cdata();
    if (ws_.got_text()) {
      handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
    } else {
      close("binary frames are not accepted");
    }
  }
  buffer_.consume(buffer_.size());
  // Releases the memory held after one large frame, so an idle link does not keep it.
  if (buffer_.capacity() > 64 * 1024) buffer_.shrink_to_fit();
  if (state_ != State::closed) read_next();
}

void FederationLink::handle(std::string_view text) {
  auto parsed = parse_federation_message(text);
  if (!parsed) {
    log::warn("invalid message on federation link " + remote_url_ + ": " + parsed.error());
    close("invalid federation message");
    return;
  }
  auto& message = parsed.value();
  switch (state_) {
    case State::awaiting_challenge:
      if (auto* challenge = std::get_if<FedChallenge>(&message)) return on_challenge(*challenge);
      break;
    case State::awaiting_auth:
      if (auto* auth = std::get_if<FedAuth>(&message)) return on_auth(*auth);
      break;
    case State::awaiting_welcome:
      if (auto* welcome = std::get_if<FedWelcome>(&message)) return on_welcome(*welcome);
      break;
    case State::linked:
      // Only a linked link passes messages to the Hub, each tagged with the node_ id the Hub
      // returned in become_linked.
      if (auto* info = std::get_if<FedNodeInfo>(&message)) return hub_.on_node_info(node_, *info);
      if (auto* add = std::get_if<FedPeersAdd>(&message)) {
        if (auto added = hub_.on_peers_add(node_, *add); !added) {
          log::warn("federation link " + remote_url_ + ": " + added.error());
          close(added.error());
        }
        return;
      }
      if (auto* remove = std::get_if<FedPeersRemove>(&message)) {
        return hub_.on_peers_remove(node_, *remove);
      }
      if (auto* signal = std::get_if<FedSignal>(&message)) {
        return hub_.on_remote_signal(node_, *signal);
      }
      // Unknown kinds are tolerated only once linked; during the handshake they close the link.
      if (std::holds_alternative<FedUnknown>(message)) return;  // newer peers may say more
      break;
    default:
      return;
  }
  log::warn("unexpected message on federation link " + remote_url_);
  close("unexpected federation message");
}

void FederationLink::on_challenge(const FedChallenge& challenge) {
  own_nonce_ = fresh_nonce();
  peer_nonce_ = challenge.nonce;
  remote_url_ = challenge.url;
  // The dialer side of the transcript uses the same field order as on_auth: acceptor nonce, dialer
  // nonce, dialer URL, acceptor URL.
  HandshakeTranscript transcript{peer_nonce_, own_nonce_, hub_.public_url(), remote_url_};
  send(fed_auth_frame(hub_.public_url(), own_nonce_,
                      federation_mac(*key_, FederationRole::dialer, transcript)));
  state_ = State::awaiting_welcome;
}

void FederationLink::on_auth(const FedAuth& auth) {
  // The dialer's claimed URL is part of the transcript, so a MAC made for any other URL fails.
  HandshakeTranscript transcript{own_nonce_, auth.nonce, auth.url, hub_.public_url()};
  if (auto valid = verify_federation_mac(*key_, FederationRole::dialer, transcript, auth.mac);
      !valid) {
    log::warn("federation authentication failed for a node calling itself " + auth.url);
    close("federation authentication failed");
    return;
  }
  peer_nonce_ = auth.nonce;
  remote_url_ = auth.url;
  // The welcome signs the already verified transcript under the acceptor role, proving that this
  // side holds the key as well.
  send(fed_welcome_frame(federation_mac(*key_, FederationRole::acceptor, transcript)));
  become_linked();
}

void FederationLink::on_welcome(const FedWelcome& welcome) {
  HandshakeTranscript transcript{peer_nonce_, own_nonce_, hub_.public_url(), remote_url_};
  if (auto valid = verify_federation_mac(*key_, FederationRole::acceptor, transcript, welcome.mac);
      !valid) {
    log::warn("federation authentication failed: " + remote_url_ + " does not hold the secret");
    close("federation authentication failed");
    return;
  }
  become_linked();
}

void FederationLink::become_linked() {
  deadline_.cancel();
  state_ = State::linked;
  // The Hub may refuse the link, and its reason becomes the close reason.
  auto node = hub_.on_link_ready(shared_from_this(), remote_url_, role_ == FederationRole::dialer);
  if (!node) {
    log::info("not linking with " + remote_url_ + ": " + node.error());
    close(node.error());
    return;
  }
  node_ = *node;
  // was_linked_ is set only after the Hub accepts, so finish reports a gone link only for links
  // the Hub recorded.
  was_linked_ = true;
}

void FederationLink::finish() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  writer_.abandon();
  deadline_.cancel();
  slot_.release();
  open_.remove(open_id_);
  if (was_linked_) {
    // Deferred to the executor. The captured self keeps the link alive until the Hub has been
    // told.
    asio::post(ws_.get_executor(),
               [self = shared_from_this()] { self->hub_.on_link_gone(self->node_, self.get()); });
  }
  // on_end_ is cleared before the call, so the callback runs at most once.
  if (auto on_end = std::move(on_end_)) {
    on_end_ = nullptr;
    on_end(remote_url_, was_linked_);
  }
}

}  // namespace hushlane::relay
