#pragma once
// Caps on client sockets, node-wide and per IP address. A socket within the caps gets a slot;
// one slightly past them is still upgraded so it can be told why it is refused; one far past
// them is closed at once.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace hushlane::relay {

class ConnectionLimits : public std::enable_shared_from_this<ConnectionLimits> {
 public:
  // Holds one counted socket until destroyed.
  class Slot {
   public:
    Slot() = default;
    Slot(std::shared_ptr<ConnectionLimits> owner, std::string address);
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();
    void release();

   private:
    std::shared_ptr<ConnectionLimits> owner_;
    std::string address_;
  };

  struct Admission {
    Slot slot;
    bool close_now = false;              // far past a cap: no slot, drop the socket
    std::optional<std::string> refusal;  // past a cap: upgrade, send this error, close
  };

  static std::shared_ptr<ConnectionLimits> create(std::size_t max_total,
                                                  std::size_t max_per_address);
  Admission admit(const std::string& address);
  std::size_t total() const { return total_; }

 private:
  ConnectionLimits(std::size_t max_total, std::size_t max_per_address)
      : max_total_(max_total), max_per_address_(max_per_address) {}
  void release(const std::string& address);

  std::size_t max_total_;
  std::size_t max_per_address_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> per_address_;
};

}  // namespace hushlane::relay
