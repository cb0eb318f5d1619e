#pragma once
// Secret<N>: N bytes of key material that are wiped when dropped, moved from or
// overwritten. SecretBytes: a byte vector of variable length whose every buffer is
// wiped before it is released (decrypted seeds, decoded keys).

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace hushlane {

template <std::size_t N>
class Secret {
 public:
  Secret() { bytes_.fill(0); }
  explicit Secret(std::span<const std::uint8_t, N> bytes) { copy_from(bytes.data()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept {
    copy_from(other.data());
    other.wipe();
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      copy_from(other.data());
      other.wipe();
    }
    return *this;
  }
  ~Secret() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(bytes_); }
  std::span<const std::uint8_t, N> span() const { return std::span<const std::uint8_t, N>(bytes_); }

  void wipe() { sodium_memzero(bytes_.data(), N); }

 private:
  void copy_from(const std::uint8_t* source) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = source[i];
  }

  std::array<std::uint8_t, N> bytes_;
};

// Allocator that zeroes memory before giving it back, so no copy of a secret survives a
// reallocation or the container's end.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    sodium_memzero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Zeroes a byte container or string in place (its capacity is not touched).
template <typename Container>
void wipe(Container& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size() * sizeof(bytes[0]));
}

}  // namespace hushlane
