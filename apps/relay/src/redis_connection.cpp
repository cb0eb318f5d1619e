/*
 * Drives an asynchronous hiredis context from an asio io_context. hiredis's read and write hooks
 * map onto async_wait on a stream_descriptor that wraps the context's socket, and each readiness
 * event calls back into hiredis. Replies are deep-copied into RedisReply values and passed to
 * per-command callbacks, or to the pushed handler for subscriptions. The context's data and
 * ev.data both point at the RedisConnection, which is how every static callback finds its owner.
 * The destructor sets silent_ to suppress user callbacks while hiredis tears down, and report_end
 * delivers at most one ended notice, posted to the io_context.
 */
#include "redis_connection.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

namespace hushlane::relay {
namespace {

// Deep-copies the reply because hiredis frees its reply once the callback returns. Status and
// error replies both become text, and nil or other types keep RedisReply's default kind.
RedisReply copy_reply(const redisReply& reply) {
  RedisReply out;
  switch (reply.type) {
    case REDIS_REPLY_INTEGER:
      out.kind = RedisReply::Kind::integer;
      out.integer = reply.integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
      out.kind = RedisReply::Kind::text;
      out.text.assign(reply.str, reply.len);
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = RedisReply::Kind::array;
      out.elements.reserve(reply.elements);
      for (std::size_t i = 0; i < reply.elements; ++i) {
        out.elements.push_back(copy_reply(*reply.element[i]));
      }
      break;
    default:
      break;
  }
  return out;
}

RedisConnection* owner(const redisAsyncContext* context) {
  return static_cast<RedisConnection*>(context->data);
}

void send_argv(redisAsyncContext* context, redisCallbackFn* fn, void* data,
               const std::vector<std::string>& args) {
  // The pointers borrow the buffers in args, which must outlive the call; hiredis formats the
  // command before returning.
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const std::string& arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  // Explicit lengths keep arguments binary-safe, embedded zero bytes included.
  redisAsyncCommandArgv(context, fn, data, static_cast<int>(argv.size()), argv.data(),
                        lengths.data());
}

}  // namespace

RedisConnection::RedisConnection(asio::io_context& io, Handlers handlers)
    : io_(io), handlers_(std::move(handlers)) {}

Result<std::shared_ptr<RedisConnection>> RedisConnection::open(asio::io_context& io,
                                                               const tcp::endpoint& endpoint,
                                                               Handlers handlers) {
  // Owned through a shared_ptr because watch() relies on weak_from_this().
  std::shared_ptr<RedisConnection> self(new RedisConnection(io, std::move(handlers)));
  // An address literal: hiredis resolves nothing, and the connect itself does not block.
  redisAsyncContext* context =
      redisAsyncConnect(endpoint.address().to_string().c_str(), endpoint.port());
  if (!context) return fail("redis: out of memory");
  // A context that reports an error is still allocated and must be freed here.
  if (context->err) {
    std::string reason = context->errstr;
    redisAsyncFree(context);
    return fail("redis: " + reason);
  }
  // TCP keepalive notices a Redis host that vanished without closing the connection.
  redisEnableKeepAlive(&context->c);
  self->context_ = context;
  context->data = self.get();
  // Wraps the fd so asio can wait on its readiness; on_cleanup releases it without closing it.
  self->socket_ = std::make_unique<asio::posix::stream_descriptor>(io, context->c.fd);
  context->ev.data = self.get();
  // Captureless lambdas convert to the plain function pointers hiredis expects.
  context->ev.addRead = [](void* data) { want(data, true, true); };
  context->ev.delRead = [](void* data) { want(data, true, false); };
  context->ev.addWrite = [](void* data) { want(data, false, true); };
  context->ev.delWrite = [](void* data) { want(data, false, false); };
  context->ev.cleanup = on_cleanup;
  // Set after the hooks: hiredis asks to write here, which completes the connect.
  redisAsyncSetConnectCallback(context, on_connect);
  redisAsyncSetDisconnectCallback(context, on_disconnect);
  return self;
}

RedisConnection::~RedisConnection() {
  // Set first, so the callbacks that redisAsyncFree runs neither reach the handlers nor re-arm
  // waits.
  silent_ = true;
  if (context_) redisAsyncFree(context_);
}

void RedisConnection::command(const std::vector<std::string>& args, RedisCallback callback) {
  if (!context_) {
    // Fails asynchronously, so a callback never runs inside command() itself.
    if (callback) asio::post(io_, [callback] { callback(fail("redis: not connected")); });
    return;
  }
  if (!callback) {
    // Without a callback, hiredis discards the reply.
    send_argv(context_, nullptr, nullptr, args);
    return;
  }
  // The heap copy is owned by on_reply, which frees it on every path.
  send_argv(context_, on_reply, new RedisCallback(std::move(callback)), args);
}

void RedisConnection::subscribe(const std::vector<std::string>& channels) {
  if (!context_) return;
  std::vector<std::string> args{"SUBSCRIBE"};
  args.insert(args.end(), channels.begin(), channels.end());
  // on_push receives every reply for these channels, including the SUBSCRIBE confirmations.
  send_argv(context_, on_push, this, args);
}

void RedisConnection::close() {
  // A graceful close: hiredis lets pending replies arrive, then disconnects and reports REDIS_OK
  // to on_disconnect.
  if (context_) redisAsyncDisconnect(context_);
}

void RedisConnection::abort() {
  if (!context_) return;
  redisAsyncContext* context = context_;
  // Copied to a local because on_cleanup clears context_ during the call.
  redisAsyncFree(context);  // runs the callbacks and on_cleanup, which clears context_
}

void RedisConnection::on_connect(const redisAsyncContext* context, int status) {
  RedisConnection* self = owner(context);
  // A failed connect goes only to report_end; the connected handler is not called.
  if (status != REDIS_OK) {
    self->report_end(std::string("cannot connect: ") + context->errstr);
    return;
  }
  self->connected_ = true;
  if (!self->silent_ && self->handlers_.connected) self->handlers_.connected();
}

void RedisConnection::on_disconnect(const redisAsyncContext* context, int status) {
  RedisConnection* self = owner(context);
  self->connected_ = false;
  // REDIS_OK means the close was requested through close().
  self->report_end(status == REDIS_OK ? "closed" : std::string("lost: ") + context->errstr);
}

void RedisConnection::on_reply(redisAsyncContext* context, void* reply, void* data) {
  // Taking ownership first frees the callback even when silent_ returns early.
  std::unique_ptr<RedisCallback> callback(static_cast<RedisCallback*>(data));
  if (owner(context)->silent_) return;
  // A null reply means the context ended while this command was pending.
  if (!reply) {
    (*callback)(fail("redis: connection ended"));
    return;
  }
  const auto& raw = *static_cast<redisReply*>(reply);
  // Redis error replies become failures, so callbacks never receive them as text.
  if (raw.type == REDIS_REPLY_ERROR) {
    (*callback)(fail("redis: " + std::string(raw.str, raw.len)));
    return;
  }
  (*callback)(copy_reply(raw));
}

void RedisConnection::on_push(redisAsyncContext* context, void* reply, void*) {
  RedisConnection* self = owner(context);
  if (!reply || self->silent_ || !self->handlers_.pushed) return;
  self->handlers_.pushed(copy_reply(*static_cast<redisReply*>(reply)));
}

void RedisConnection::want(void* data, bool read, bool on) {
  auto* self = static_cast<RedisConnection*>(data);
  (read ? self->want_read_ : self->want_write_) = on;
  if (on) self->watch(read);
}

void RedisConnection::watch(bool read) {
  bool& armed = read ? read_armed_ : write_armed_;
  // At most one wait per direction, so repeated add hooks do not stack waits.
  if (armed || !socket_ || !context_ || silent_) return;
  armed = true;
  auto kind =
      read ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write;
  // Weak: dropping the connection frees the context, which cancels this wait.
  socket_->async_wait(kind, [weak = weak_from_this(), read](boost::system::error_code ec) {
    auto self = weak.lock();
    if (!self) return;
    (read ? self->read_armed_ : self->write_armed_) = false;
    if (ec || !self->context_) return;
    if (read ? self->want_read_ : self->want_write_) {
      // hiredis may end and free the context in here (on_cleanup clears context_).
      if (read) {
        redisAsyncHandleRead(self->context_);
      } else {
        redisAsyncHandleWrite(self->context_);
      }
    }
    // async_wait fires once, so the wait is renewed while hiredis still wants that direction.
    if (self->context_ && (read ? self->want_read_ : self->want_write_)) self->watch(read);
  });
}

void RedisConnection::on_cleanup(void* data) {
  auto* self = static_cast<RedisConnection*>(data);
  // hiredis closes the socket itself: give it back without closing it, which also cancels
  // the waits.
  if (self->socket_) self->socket_->release();
  // Once context_ is null, every method treats the connection as closed.
  self->context_ = nullptr;
  self->want_read_ = self->want_write_ = false;
}

void RedisConnection::report_end(std::string reason) {
  connected_ = false;
  // connected_ is cleared even when silent; ended_ ensures one notice, whether the end came from a
  // failed connect or a disconnect.
  if (ended_ || silent_) return;
  ended_ = true;
  if (!handlers_.ended) return;
  // Posted: the owner may drop this connection, which must not happen inside hiredis.
  asio::post(io_, [handler = handlers_.ended, reason = std::move(reason)] { handler(reason); });
}

}  // namespace hushlane::relay
