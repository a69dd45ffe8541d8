# The programs' command-line words in Russian: po/<domain>/ru.po, English being the
# source. msgfmt makes each into <build>/locale/ru/LC_MESSAGES/<domain>.mo, which a
# program run from the build tree reads; the package installs them for the others.
if(WIN32)
  return()
endif()
include(GNUInstallDirs)
find_program(VERESK_MSGFMT msgfmt REQUIRED)
set(VERESK_BUILD_LOCALEDIR ${PROJECT_BINARY_DIR}/locale)
set(VERESK_INSTALLED_LOCALEDIR ${CMAKE_INSTALL_FULL_LOCALEDIR})

set(veresk_translations)
foreach(domain IN ITEMS veresk-print veresk-emu)
  set(po ${PROJECT_SOURCE_DIR}/po/${domain}/ru.po)
  set(mo ${VERESK_BUILD_LOCALEDIR}/ru/LC_MESSAGES/${domain}.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VERESK_BUILD_LOCALEDIR}/ru/LC_MESSAGES
    COMMAND ${VERESK_MSGFMT} --check -o ${mo} ${po}
    DEPENDS ${po}
    COMMENT "Compiling the Russian words of ${domain}"
    VERBATIM)
  list(APPEND veresk_translations ${mo})
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/ru/LC_MESSAGES)
endforeach()
add_custom_target(veresk-translations ALL DEPENDS ${veresk_translations})
