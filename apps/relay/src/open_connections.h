#pragma once
// Every open socket of the node (clients, links, pending HTTP requests, dialers), so that a
// shutdown can end whatever did not close gracefully in time.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace hushlane::relay {

class Closable {
 public:
  virtual ~Closable() = default;
  // Ends the connection now, without a closing handshake.
  virtual void force_close() = 0;
  // Ends it politely (a WebSocket close with "going away"); by default the same as above.
  virtual void shut() { force_close(); }
};

class OpenConnections {
 public:
  std::uint64_t add(std::weak_ptr<Closable> connection) {
    std::uint64_t id = next_id_++;
    open_.emplace(id, std::move(connection));
    return id;
  }
  void remove(std::uint64_t id) { open_.erase(id); }
  std::size_t size() const { return open_.size(); }
  // Asks every connection to close politely; they leave the list as they finish.
  void shut_all() {
    std::vector<std::shared_ptr<Closable>> open;
    for (auto& [id, weak] : open_) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
    for (auto& connection : open) connection->shut();
  }
  void close_all() {
    auto open = std::move(open_);
    open_.clear();
    for (auto& [id, weak] : open) {
      if (auto connection = weak.lock()) connection->force_close();
    }
  }

 private:
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<Closable>> open_;
};

}  // namespace hushlane::relay
