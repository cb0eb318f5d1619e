#pragma once
// GeoPoint: a location in degrees, as clients report it and as the network map shows it.

#include <optional>

#include "base/json.h"
#include "base/result.h"

namespace hushlane::relay {

struct GeoPoint {
  double lat = 0;
  double lng = 0;
  bool operator==(const GeoPoint&) const = default;
};

// An object with finite numbers `lat` in [-90, 90] and `lng` in [-180, 180]; other members
// are ignored.
Result<GeoPoint> parse_geo(const Json& value);
// {lat, lng}, or null when there is no location (the map needs the member present).
Json geo_to_json(const std::optional<GeoPoint>& geo);

}  // namespace hushlane::relay
