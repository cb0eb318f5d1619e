#pragma once
// JSON type used across the command boundary. Ordered, because several results
// promise their keys in a fixed order.

#include <nlohmann/json.hpp>

namespace hushlane {
using Json = nlohmann::ordered_json;
}  // namespace hushlane
