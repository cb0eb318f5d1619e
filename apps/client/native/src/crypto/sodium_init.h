#pragma once
// Initialises libsodium once per process before any of its primitives is used. Every
// crypto entry point calls it; later calls cost one check. Aborts if libsodium cannot
// start, since no key could then be made safely.

namespace hushlane::crypto {

void ensure_sodium();

}  // namespace hushlane::crypto
