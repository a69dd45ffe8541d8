# What a Linux install adds to the two programs: the desktop entry, the icon, the AppStream
# metainfo, the manual pages, the copyright file and the changelog; and the .deb that CPack
# builds from it. A new version goes into project() alone, which the .deb, the metainfo's
# newest <release>, the manual pages and the Windows version resource take; it also gets an
# entry at the top of packaging/changelog (scripts/test-package checks it).
#   cmake --install <build> [--prefix /usr]        cpack --config <build>/CPackConfig.cmake
# Included from the top-level CMakeLists.txt after the programs' own install rules.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(GNUInstallDirs)

set(VERESK_APP_ID org.veresk_print.VereskPrint)
set(veresk_packaging_dir ${CMAKE_CURRENT_LIST_DIR})

install(FILES ${veresk_packaging_dir}/${VERESK_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The newest release in the metainfo is the project's version.
configure_file(${veresk_packaging_dir}/${VERESK_APP_ID}.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/packaging/${VERESK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${VERESK_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${veresk_packaging_dir}/icons/${VERESK_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Rendered from the SVG by packaging/icons/render-png; kept in the tree because the
# window icon (src/Project1.qrc) takes it too, and a build should not need librsvg.
install(FILES ${veresk_packaging_dir}/icons/${VERESK_APP_ID}-48.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
  RENAME ${VERESK_APP_ID}.png)
install(FILES ${veresk_packaging_dir}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Stripping on install (cmake --install --strip, and so CPack) leaves the compiler's .comment
# and the .note section in the programs; a Debian package ships neither (as dh_strip does).
install(CODE "set(veresk_strip \"${CMAKE_STRIP}\")
  set(veresk_bin \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program IN ITEMS veresk-print veresk-emu)
      set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${veresk_bin}/${program}")
      if(EXISTS "${file}")
        execute_process(
          COMMAND "${veresk_strip}" --remove-section=.comment --remove-section=.note --strip-unneeded "${file}"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()
]])

# The changelog and the manual pages go compressed, as Debian has them.
find_program(VERESK_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${veresk_packaging_dir}/changelog ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMAND ${VERESK_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${veresk_packaging_dir}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(veresk-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(veresk_man_pages veresk-print.1)
if(VERESK_EMULATOR)
  list(APPEND veresk_man_pages veresk-emu.1)
endif()
set(veresk_man_outputs)
foreach(page IN LISTS veresk_man_pages)
  # The page's footer names the project's version.
  set(source ${PROJECT_BINARY_DIR}/man/configured/${page})
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${source} @ONLY)
  set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/man/${page}
    COMMAND ${VERESK_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/man/${page}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND veresk_man_outputs ${output})
endforeach()
# The Russian pages, shown under a Russian locale.
set(veresk_man_outputs_ru)
foreach(page IN LISTS veresk_man_pages)
  set(source ${PROJECT_BINARY_DIR}/man/configured/ru/${page})
  configure_file(${PROJECT_SOURCE_DIR}/man/ru/${page}.in ${source} @ONLY)
  set(output ${PROJECT_BINARY_DIR}/man/ru/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/man/ru/${page}
    COMMAND ${VERESK_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/man/ru/${page}
    DEPENDS ${source}
    COMMENT "Compressing the Russian manual page ${page}"
    VERBATIM)
  list(APPEND veresk_man_outputs_ru ${output})
endforeach()
add_custom_target(veresk-man-pages ALL DEPENDS ${veresk_man_outputs} ${veresk_man_outputs_ru})
install(FILES ${veresk_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${veresk_man_outputs_ru} DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)

# The .deb. Its dependencies come from dpkg-shlibdeps (the distribution's Qt, nothing
# bundled), plus what no library link shows: Qt's platform plugins are loaded at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veresk-print)
set(CPACK_PACKAGE_VENDOR "veresk-print developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "print free text on the receipt printer of a ВЕРЕСК-Т cash register")
# Debian shows the long description as it is: lines of at most 79 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
veresk-print is a small desktop program for the shop counter. The operator
edits a receipt-like text of up to 24 characters a line, loads it from or saves
it to a Windows-1251 text file, picks the COM port and presses a button; the
program sends the text line by line in the register's acknowledged protocol at
4800 baud and shows its progress in the window.

The package also holds veresk-emu, a virtual register on a pseudo-terminal, to
try the program without the hardware and to test it against faults of the
line.]=])
set(VERESK_PACKAGE_MAINTAINER "veresk-print developers <maintainers@veresk-print.invalid>"
  CACHE STRING "The Maintainer field of the .deb")
set(CPACK_PACKAGE_CONTACT ${VERESK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VERESK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/build-[^/]*/")
include(CPack)
