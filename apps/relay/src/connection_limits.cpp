/*
 * Counts client sockets across the node and per address. admit picks one of three outcomes: a
 * plain slot, a slot that carries a refusal text, or an immediate close. Each Slot gives its count
 * back once, when it is released, assigned over or destroyed. Slots hold a shared_ptr to the
 * limits, so the counters outlive every socket that still holds one.
 */
#include "connection_limits.h"

namespace hushlane::relay {
namespace {
// Sockets past a cap that are still answered with an error text before closing.
constexpr std::size_t kRefusalSlack = 16;
}  // namespace

ConnectionLimits::Slot::Slot(std::shared_ptr<ConnectionLimits> owner, std::string address)
    : owner_(std::move(owner)), address_(std::move(address)) {}

// Moving a shared_ptr leaves the source empty, so the moved-from slot's release does nothing and
// the count is returned only once.
ConnectionLimits::Slot::Slot(Slot&& other) noexcept
    : owner_(std::move(other.owner_)), address_(std::move(other.address_)) {}

ConnectionLimits::Slot& ConnectionLimits::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The slot being assigned over gives back its own count first; otherwise that count would
    // never be returned.
    release();
    owner_ = std::move(other.owner_);
    address_ = std::move(other.address_);
  }
  return *this;
}

ConnectionLimits::Slot::~Slot() { release(); }

void ConnectionLimits::Slot::release() {
  if (owner_) owner_->release(address_);
  owner_.reset();
}

std::shared_ptr<ConnectionLimits> ConnectionLimits::create(std::size_t max_total,
                                                           std::size_t max_per_address) {
  return std::shared_ptr<ConnectionLimits>(new ConnectionLimits(max_total, max_per_address));
}

ConnectionLimits::Admission ConnectionLimits::admit(const std::string& address) {
  Admission admission;
  // operator[] inserts a zero count for an unseen address. The far-past branch erases it again, so
  // closed strangers leave no map entry.
  std::size_t& from_address = per_address_[address];
  // With max_total 10000, totals 10000 through 10015 still get a counted slot plus a refusal. At
  // total 10016 the socket is closed without a slot.
  if (total_ >= max_total_ + kRefusalSlack || from_address >= max_per_address_ + kRefusalSlack) {
    if (from_address == 0) per_address_.erase(address);
    admission.close_now = true;
    return admission;
  }
  if (from_address >= max_per_address_) {
    admission.refusal = "too many connections from this address";
  } else if (total_ >= max_total_) {
    admission.refusal = "relay is full, try another node";
  }
  // Refused sockets are counted as well, so the slack of 16 bounds how many refusals can be in
  // flight at once.
  ++from_address;
  ++total_;
  admission.slot = Slot(shared_from_this(), address);
  return admission;
}

void ConnectionLimits::release(const std::string& address) {
  --total_;
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

}  // namespace hushlane::relay
