/*
 * Reads and writes GeoPoint JSON, accepting a point only when both coordinates are finite numbers
 * within range.
 */
#include "geo.h"

#include <cmath>

namespace hushlane::relay {
namespace {
std::optional<double> finite_number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  // NaN must be refused here, because it would pass the range check in parse_geo: every comparison
  // with NaN is false.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}
}  // namespace

Result<GeoPoint> parse_geo(const Json& value) {
  if (!value.is_object()) return fail("geo must be an object");
  auto lat = finite_number(value, "lat");
  auto lng = finite_number(value, "lng");
  if (!lat || !lng) return fail("geo needs numeric lat and lng");
  if (*lat < -90 || *lat > 90 || *lng < -180 || *lng > 180) return fail("geo out of range");
  return GeoPoint{*lat, *lng};
}

Json geo_to_json(const std::optional<GeoPoint>& geo) {
  if (!geo) return nullptr;
  return Json{{"lat", geo->lat}, {"lng", geo->lng}};
}

}  // namespace hushlane::relay
