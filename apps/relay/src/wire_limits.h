#pragma once
// Sizes fixed by the client side of the relay protocol; the node never sends more.

#include <cstddef>

namespace hushlane::relay {

// Largest relay message in either direction, in characters of JSON text. The node counts
// UTF-8 bytes, which are never fewer than the client's characters.
inline constexpr std::size_t kMaxFrameChars = 65536;
// Largest `peers` / `servers` array a client accepts.
inline constexpr std::size_t kMaxListEntries = 5000;
inline constexpr std::size_t kPeerIdChars = 64;
inline constexpr std::size_t kFingerprintChars = 6;
inline constexpr std::size_t kMaxDisplayNameBytes = 256;
inline constexpr std::size_t kMaxDeviceIdChars = 64;
inline constexpr std::size_t kMaxUrlChars = 256;
inline constexpr std::size_t kNonceBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
// JSON nesting deeper than this is refused before parsing; no relay message needs more than 3.
inline constexpr int kMaxJsonDepth = 16;

}  // namespace hushlane::relay
