# Release builds on Debian take the distribution's hardening flags from dpkg-buildflags, as
# its own packages are built: _FORTIFY_SOURCE, the stack protector, format checks, and
# relocations read-only and bound at start-up (relro, now); PIE is the compiler's default.
# Other build types are left as they are (the sanitizers bring their own instrumentation).
if(WIN32 OR NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  return()
endif()
find_program(VERESK_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VERESK_DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags (package dpkg-dev) not found: a Release build without the distribution's hardening flags")
  return()
endif()

function(veresk_dpkg_buildflags name out)
  # Run in the source tree: its -ffile-prefix-map keeps the build's own path out of the binaries.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${VERESK_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

veresk_dpkg_buildflags(CPPFLAGS veresk_cppflags)
veresk_dpkg_buildflags(CXXFLAGS veresk_cxxflags)
veresk_dpkg_buildflags(LDFLAGS veresk_ldflags)
add_compile_options(${veresk_cppflags} ${veresk_cxxflags})
add_link_options(${veresk_ldflags})
