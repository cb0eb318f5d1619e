# Load tool for the relay node: N verified clients, signal round trips through one node and
# across two federated nodes, memory per connection. Prints figures; not part of the tests.
add_executable(relay_load ${CMAKE_CURRENT_LIST_DIR}/relay_load.cpp)
target_link_libraries(relay_load PRIVATE hushlane_relay)
target_compile_definitions(relay_load PRIVATE HUSHLANE_RELAY_BIN="$<TARGET_FILE:hushlane-relay>")
add_dependencies(relay_load hushlane-relay)
hushlane_warnings(relay_load)

# One node under attack (junk, oversized frames, floods, half-open connections, impersonation)
# while honest pairs exchange signals: their p99 with and without the attack.
add_executable(relay_attack ${CMAKE_CURRENT_LIST_DIR}/relay_attack.cpp)
target_link_libraries(relay_attack PRIVATE hushlane_relay)
target_compile_definitions(relay_attack PRIVATE HUSHLANE_RELAY_BIN="$<TARGET_FILE:hushlane-relay>")
add_dependencies(relay_attack hushlane-relay)
hushlane_warnings(relay_attack)
