/*
 * Serves HTTP on a loopback port chosen by the OS, from a background thread that the constructor
 * starts. Tests register answers with put and redirect. serve then handles one request per
 * connection: a redirect first, else a stored body, else 404, and each request it reads fully is
 * counted. The maps sit behind mutex_ because tests write them while the thread reads them. The
 * destructor sets stopping_ and then makes one connection to wake the blocked accept, so the
 * thread sees the flag and ends before join.
 */
#pragma once
// A local release host for updater tests: plain HTTP on 127.0.0.1, answering each path
// with a fixed body (or a redirect), one connection at a time, on its own thread.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace hushlane::testing {

class UpdateHost {
 public:
  // Port 0 lets the OS choose a free port, and url() reads the chosen port back from the acceptor.
  UpdateHost() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~UpdateHost() {
    stopping_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(io_);
    // accept blocks until a client connects, so this self-connection is what lets serve notice
    // stopping_. A failed connect is ignored.
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
  }
  void redirect(const std::string& path, std::string location) {
    std::lock_guard lock(mutex_);
    redirects_[path] = std::move(location);
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    namespace http = boost::beast::http;
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // An accept error starts a new accept, and the wake-up connection made during shutdown is
      // dropped here, which ends the loop.
      if (ec || stopping_) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::empty_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) continue;
      ++requests_;
      // Beast writes HTTP/1.1 as version 11. Every answer starts as a 404 with an empty body, and
      // a matching path changes it.
      http::response<http::string_body> res{http::status::not_found, 11};
      {
        std::lock_guard lock(mutex_);
        const std::string target(req.target());
        // When a path is registered both as a redirect and as a body, the redirect wins.
        if (auto r = redirects_.find(target); r != redirects_.end()) {
          res.result(http::status::found);
          res.set(http::field::location, r->second);
        } else if (auto b = bodies_.find(target); b != bodies_.end()) {
          res.result(http::status::ok);
          res.body() = b->second;
        }
      }
      // Sets Content-Length from the body, including an empty body for 404 and 302.
      res.prepare_payload();
      http::write(socket, res, ec);
      // Shutting the socket after every reply keeps it to one request per connection.
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  // io_ is declared before acceptor_ because members are built in declaration order and
  // acceptor_'s initializer uses io_.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::string> redirects_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace hushlane::testing
