# Cost of the identity and crypto layer against libsodium/libargon2 called directly in the
# same run: derivation, sealing, peer encryption and key-exchange signatures. Prints
# figures; not part of the tests.
add_executable(crypto_bench ${CMAKE_CURRENT_LIST_DIR}/crypto_bench.cpp)
target_link_libraries(crypto_bench PRIVATE hushlane_core benchmark::benchmark)
hushlane_warnings(crypto_bench)
