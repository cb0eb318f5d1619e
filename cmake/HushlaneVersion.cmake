# project(... VERSION) is the one place the version is set: libs/base/version.h.in carries it
# to the programs and the packages are named after it. The page states it too (package.json,
# and src/version.ts while it keeps a copy); configuring stops when they differ.
set(hushlane_web ${CMAKE_SOURCE_DIR}/apps/client/web)
if(EXISTS ${hushlane_web}/package.json)
  file(READ ${hushlane_web}/package.json hushlane_package_json)
  string(JSON hushlane_web_version GET "${hushlane_package_json}" version)
  if(NOT hushlane_web_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "apps/client/web/package.json states version ${hushlane_web_version}; "
                        "the project is ${PROJECT_VERSION} (CMakeLists.txt)")
  endif()
endif()
if(EXISTS ${hushlane_web}/src/version.ts)
  file(STRINGS ${hushlane_web}/src/version.ts hushlane_version_line
       REGEX "APP_VERSION = \"[^\"]*\"")
  if(hushlane_version_line MATCHES "APP_VERSION = \"([^\"]*)\""
     AND NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "apps/client/web/src/version.ts states version ${CMAKE_MATCH_1}; "
                        "the project is ${PROJECT_VERSION} (CMakeLists.txt)")
  endif()
endif()
