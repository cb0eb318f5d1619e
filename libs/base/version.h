#pragma once
// The version of this build: the one every program reports. It is defined in one generated
// translation unit (version.cpp.in, from project(... VERSION) in the top-level
// CMakeLists.txt), so a build of another version differs by that one object.

namespace hushlane {

extern const char kVersion[];

}  // namespace hushlane
