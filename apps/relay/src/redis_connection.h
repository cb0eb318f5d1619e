#pragma once
// One connection to Redis through hiredis's asynchronous API, driven by the node's io_context.
// hiredis says when it wants to read or write; the socket is watched with
// asio::posix::stream_descriptor::async_wait and hiredis is called only once it is ready, so
// nothing here blocks the node's thread. Replies are copied into RedisReply values before any
// callback runs. Connection, read and write errors end the connection; the owner reconnects.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "net.h"

struct redisAsyncContext;

namespace hushlane::relay {

struct RedisReply {
  enum class Kind { nil, integer, text, array };
  Kind kind = Kind::nil;
  long long integer = 0;
  std::string text;  // bulk strings and status replies
  std::vector<RedisReply> elements;
};

// Runs once with the reply; a Redis error reply or the end of the connection is a failure.
using RedisCallback = std::function<void(Result<RedisReply>)>;

class RedisConnection : public std::enable_shared_from_this<RedisConnection> {
 public:
  struct Handlers {
    std::function<void()> connected;
    // The connection ended (failed to connect, lost, or closed); posted, runs once.
    std::function<void(const std::string& reason)> ended;
    // Messages pushed on a subscribed connection (["message", channel, payload]).
    std::function<void(const RedisReply&)> pushed;
  };

  // Starts a non-blocking connect to an IPv4/IPv6 address.
  static Result<std::shared_ptr<RedisConnection>> open(asio::io_context& io,
                                                       const tcp::endpoint& endpoint,
                                                       Handlers handlers);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Queues a command (sent once connected; commands on one connection run in order).
  void command(const std::vector<std::string>& args, RedisCallback callback = {});
  // SUBSCRIBE: confirmations and messages go to Handlers::pushed.
  void subscribe(const std::vector<std::string>& channels);
  // Sends what is queued, waits for its replies, then disconnects.
  void close();
  // Drops the connection at once; pending callbacks get a failure.
  void abort();
  bool is_connected() const { return connected_; }

 private:
  RedisConnection(asio::io_context& io, Handlers handlers);
  static void on_connect(const redisAsyncContext* context, int status);
  static void on_disconnect(const redisAsyncContext* context, int status);
  static void on_reply(redisAsyncContext* context, void* reply, void* data);
  static void on_push(redisAsyncContext* context, void* reply, void* data);
  static void want(void* self, bool read, bool on);
  static void on_cleanup(void* self);
  void watch(bool read);
  void report_end(std::string reason);

  asio::io_context& io_;
  Handlers handlers_;
  redisAsyncContext* context_ = nullptr;
  std::unique_ptr<asio::posix::stream_descriptor> socket_;
  bool want_read_ = false;
  bool want_write_ = false;
  bool read_armed_ = false;
  bool write_armed_ = false;
  bool connected_ = false;
  bool ended_ = false;
  bool silent_ = false;  // being destroyed: callbacks are dropped, not run
};

}  // namespace hushlane::relay
