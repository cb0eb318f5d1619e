# project(... VERSION) is the one place the version is set: libs/base/version.cpp.in carries it
# to the programs and the packages are named after it. The page has no copy: it shows the version
# of the core serving it (runtime-config.json). Its package.json states it for npm; configuring
# stops when that differs.
set(hushlane_web ${CMAKE_SOURCE_DIR}/apps/client/web)
if(EXISTS ${hushlane_web}/package.json)
  file(READ ${hushlane_web}/package.json hushlane_package_json)
  string(JSON hushlane_web_version GET "${hushlane_package_json}" version)
  if(NOT hushlane_web_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "apps/client/web/package.json states version ${hushlane_web_version}; "
                        "the project is ${PROJECT_VERSION} (CMakeLists.txt)")
  endif()
endif()
