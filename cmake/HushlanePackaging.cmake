# Installation and packages (scripts/package). One build gives
#   hushlane_{version}_{arch}.deb            hushlane, hushlane-serve, page, extension, config
#   hushlane-relay_{version}_{arch}.deb      the relay node as a systemd service
#   hushlane-{version}-linux-{arch}.tar.gz   the desktop tree as one relocatable folder
# The installed tree is the one apps/client/native/src/app/install_layout.h resolves from
# the program's own location: bin/, lib/hushlane/extensions/, share/hushlane/{web,config}.

set(HUSHLANE_PACKAGE_MAINTAINER "hushlane developers <packages@hushlane.com>"
    CACHE STRING "Maintainer named in the packages (name <address>)")
set(HUSHLANE_HOMEPAGE "https://hushlane.com" CACHE STRING "Project home page")
set(HUSHLANE_SCREENSHOT_URL "https://hushlane.com/screenshots/create-identity.png"
    CACHE STRING "Screenshot referenced by the AppStream metainfo")
set(HUSHLANE_LICENSE "UNSPECIFIED" CACHE STRING "License short name for the copyright files")

set(HUSHLANE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(HUSHLANE_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(HUSHLANE_APP_ID com.hushlane.desktop)  # identifier in apps/client/native/config
set(HUSHLANE_WEB_DIST ${CMAKE_SOURCE_DIR}/apps/client/web/dist)

# ---- Generated files: metainfo, copyright, changelogs, icons, man page ----------------
string(TIMESTAMP HUSHLANE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP HUSHLANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${HUSHLANE_PACKAGING_DIR}/desktop/${HUSHLANE_APP_ID}.metainfo.xml.in
               ${HUSHLANE_PACKAGING_OUT}/${HUSHLANE_APP_ID}.metainfo.xml @ONLY)
configure_file(${HUSHLANE_PACKAGING_DIR}/copyright.in ${HUSHLANE_PACKAGING_OUT}/copyright @ONLY)

find_program(HUSHLANE_GZIP gzip REQUIRED)
set(HUSHLANE_PACKAGE_OUTPUTS)
foreach(package hushlane hushlane-relay)
  set(HUSHLANE_CHANGELOG_PACKAGE ${package})
  configure_file(${HUSHLANE_PACKAGING_DIR}/changelog.in
                 ${HUSHLANE_PACKAGING_OUT}/${package}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${HUSHLANE_PACKAGING_OUT}/${package}/changelog.gz
    COMMAND ${HUSHLANE_GZIP} -9nf ${HUSHLANE_PACKAGING_OUT}/${package}/changelog
    DEPENDS ${HUSHLANE_PACKAGING_DIR}/changelog.in
    COMMENT "Compressing the ${package} changelog")
  list(APPEND HUSHLANE_PACKAGE_OUTPUTS ${HUSHLANE_PACKAGING_OUT}/${package}/changelog.gz)
endforeach()

set(HUSHLANE_ICON_SIZES 16 22 24 32 48 64 128 256 512)
find_program(HUSHLANE_RSVG_CONVERT rsvg-convert)
if(HUSHLANE_RSVG_CONVERT)
  foreach(size ${HUSHLANE_ICON_SIZES})
    set(png ${HUSHLANE_PACKAGING_OUT}/icons/${size}x${size}/${HUSHLANE_APP_ID}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${HUSHLANE_PACKAGING_OUT}/icons/${size}x${size}
      COMMAND ${HUSHLANE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
              ${HUSHLANE_PACKAGING_DIR}/desktop/hushlane.svg
      DEPENDS ${HUSHLANE_PACKAGING_DIR}/desktop/hushlane.svg
      COMMENT "Rendering the ${size} px icon")
    list(APPEND HUSHLANE_PACKAGE_OUTPUTS ${png})
  endforeach()
else()
  message(WARNING "rsvg-convert not found (Debian package librsvg2-bin): "
                  "the packages will lack the PNG icons")
endif()

find_program(HUSHLANE_HELP2MAN help2man)
if(HUSHLANE_HELP2MAN AND TARGET hushlane-relay)
  # The manual page is the node's own --help, so it cannot drift from the program.
  set(man ${HUSHLANE_PACKAGING_OUT}/hushlane-relay.8)
  add_custom_command(
    OUTPUT ${man}.gz
    COMMAND ${HUSHLANE_HELP2MAN} --no-info --section 8 --version-string ${PROJECT_VERSION}
            --name "relay node for the hushlane messenger" --output ${man}
            $<TARGET_FILE:hushlane-relay>
    COMMAND ${HUSHLANE_GZIP} -9nf ${man}
    DEPENDS hushlane-relay
    COMMENT "Writing the hushlane-relay manual page")
  list(APPEND HUSHLANE_PACKAGE_OUTPUTS ${man}.gz)
elseif(TARGET hushlane-relay)
  message(WARNING "help2man not found: the relay package will lack its manual page")
endif()
add_custom_target(hushlane_package_files ALL DEPENDS ${HUSHLANE_PACKAGE_OUTPUTS})

# ---- Desktop component -----------------------------------------------------------------
set(HUSHLANE_DESKTOP_PROGRAMS hushlane-serve)
if(TARGET hushlane)
  list(PREPEND HUSHLANE_DESKTOP_PROGRAMS hushlane)
endif()
install(TARGETS ${HUSHLANE_DESKTOP_PROGRAMS} RUNTIME DESTINATION bin COMPONENT desktop)
if(TARGET crsqlite)
  install(TARGETS crsqlite LIBRARY DESTINATION lib/hushlane/extensions COMPONENT desktop)
endif()
# The page as Vite built it; source maps are left out should a build ever write them.
install(DIRECTORY ${HUSHLANE_WEB_DIST}/ DESTINATION share/hushlane/web COMPONENT desktop
        PATTERN "*.map" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/apps/client/native/config/defaults.json
              ${CMAKE_SOURCE_DIR}/apps/client/native/config/content_policy.json
        DESTINATION share/hushlane/config COMPONENT desktop)
install(FILES ${HUSHLANE_PACKAGING_DIR}/desktop/${HUSHLANE_APP_ID}.desktop
        DESTINATION share/applications COMPONENT desktop)
install(FILES ${HUSHLANE_PACKAGING_OUT}/${HUSHLANE_APP_ID}.metainfo.xml
        DESTINATION share/metainfo COMPONENT desktop)
install(FILES ${HUSHLANE_PACKAGING_DIR}/desktop/hushlane.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME ${HUSHLANE_APP_ID}.svg
        COMPONENT desktop)
if(HUSHLANE_RSVG_CONVERT)
  foreach(size ${HUSHLANE_ICON_SIZES})
    install(FILES ${HUSHLANE_PACKAGING_OUT}/icons/${size}x${size}/${HUSHLANE_APP_ID}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
  endforeach()
endif()
install(FILES ${HUSHLANE_PACKAGING_OUT}/copyright
              ${HUSHLANE_PACKAGING_OUT}/hushlane/changelog.gz
        DESTINATION share/doc/hushlane COMPONENT desktop)

# ---- Relay component -------------------------------------------------------------------
if(TARGET hushlane-relay)
  install(TARGETS hushlane-relay RUNTIME DESTINATION bin COMPONENT relay)
  # Absolute: these belong to the system, not to the prefix (only the .deb carries them).
  install(FILES ${HUSHLANE_PACKAGING_DIR}/relay/hushlane-relay.service
          DESTINATION /lib/systemd/system COMPONENT relay)
  install(FILES ${HUSHLANE_PACKAGING_DIR}/relay/hushlane-relay.default
          DESTINATION /etc/default RENAME hushlane-relay COMPONENT relay)
  if(HUSHLANE_HELP2MAN)
    install(FILES ${HUSHLANE_PACKAGING_OUT}/hushlane-relay.8.gz DESTINATION share/man/man8
            COMPONENT relay)
  endif()
  install(FILES ${HUSHLANE_PACKAGING_OUT}/copyright
                ${HUSHLANE_PACKAGING_OUT}/hushlane-relay/changelog.gz
          DESTINATION share/doc/hushlane-relay COMPONENT relay)
  file(WRITE ${HUSHLANE_PACKAGING_OUT}/relay-control/conffiles "/etc/default/hushlane-relay\n")
endif()

# ---- CPack -----------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME hushlane)
set(CPACK_PACKAGE_VENDOR "the hushlane developers")
set(CPACK_PACKAGE_CONTACT "${HUSHLANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL ${HUSHLANE_HOMEPAGE})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PROJECT_CONFIG_FILE ${HUSHLANE_PACKAGING_OUT}/CPackGenerators.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME hushlane)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION net)
# The page draws emoji with the colour emoji font.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "fonts-noto-color-emoji")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "End-to-end encrypted peer-to-peer messenger
hushlane is a desktop messenger for end-to-end encrypted conversations.
People find each other through federated relay nodes and then talk
directly, peer to peer, over WebRTC. This package holds the desktop
program and hushlane-serve, which serves the same client to a local
browser.")
set(CPACK_DEBIAN_RELAY_PACKAGE_NAME hushlane-relay)
set(CPACK_DEBIAN_RELAY_PACKAGE_SECTION net)
set(CPACK_DEBIAN_RELAY_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA
    ${HUSHLANE_PACKAGING_DIR}/relay/postinst ${HUSHLANE_PACKAGING_DIR}/relay/prerm
    ${HUSHLANE_PACKAGING_DIR}/relay/postrm ${HUSHLANE_PACKAGING_OUT}/relay-control/conffiles)
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RELAY_DESCRIPTION
    "Relay node for the hushlane messenger
A relay node is where hushlane clients find each other: they register,
prove the key behind their peer ID, learn who is online and pass WebRTC
signals through it. Nodes that share a federation secret link to each
other. This package runs the node as a systemd service under its own
system user.")

# The archive: the desktop component only, in one folder named like the file.
set(CPACK_ARCHIVE_DESKTOP_FILE_NAME
    "hushlane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

configure_file(${CMAKE_SOURCE_DIR}/cmake/CPackGenerators.cmake.in
               ${HUSHLANE_PACKAGING_OUT}/CPackGenerators.cmake @ONLY)
include(CPack)
