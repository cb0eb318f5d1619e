/*
 * Runs sodium_init once through a function-local static, which C++ initialises thread-safely, and
 * aborts the process if it fails.
 */
#include "crypto/sodium_init.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace hushlane::crypto {

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium failed to initialise\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace hushlane::crypto
