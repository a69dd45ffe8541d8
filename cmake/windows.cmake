# The Windows build's own settings, for every program it links (the program and the
# suites): each is one file that needs no runtime DLLs, is marked for Windows 7 SP1 and
# later, and comes out byte for byte the same wherever the tree and its build folder
# lie. Included from the top-level CMakeLists.txt, before any target.

# The lowest Windows the program supports: 7 SP1 (NT 6.1). The import check of
# scripts/test-windows holds the imports to it (tests/wine/windows7-functions.txt).
set(VERESK_WINDOWS_LOWEST_MAJOR 6)
set(VERESK_WINDOWS_LOWEST_MINOR 1)

# What Explorer's Properties and Add/Remove Programs show (src/Project1.rc and the
# installer, packaging/windows).
set(VERESK_PRODUCT_NAME_RU "Печать текста ВЕРЕСК-Т")
set(VERESK_PRODUCT_NAME_EN "Veresk Print")
set(VERESK_DESCRIPTION_RU "Печать произвольного текста на чековом принтере кассового аппарата ВЕРЕСК-Т")
set(VERESK_DESCRIPTION_EN "Print free text on the receipt printer of a ВЕРЕСК-Т cash register")
set(VERESK_COMPANY_NAME "veresk-print developers"
  CACHE STRING "The company named in the Windows program's version resource and its installer")
set(VERESK_COPYRIGHT "Copyright (c) 2026 veresk-print developers. MIT License.")
# The window's caption (src/Unit1_form.cpp) less its trailing blanks, which no file name
# may end with: the Start-menu shortcut's name.
set(VERESK_WINDOW_CAPTION "ВЕРЕСК-Т   ПЕЧАТЬ ТЕКСТА v2")
# The name of the mark that the running program holds (in Windows' global namespace),
# which the installer and the uninstaller look for (platform/win32/running_mark.cpp).
set(VERESK_RUNNING_MARK "veresk-print.running")
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/product.nsh.in
  ${PROJECT_BINARY_DIR}/packaging/windows/product.nsh @ONLY)

# No path of the machine that built it: assertion texts and the like name files
# relative to the tree. The build folder comes last, so that it wins when it lies
# inside the tree.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
                    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")

# For every program of the tree, the benchmarks' too: one left out needs the compiler's
# runtime DLLs, which Wine does not find.
add_link_options(
  # The compiler's runtime linked in. Link options, not the toolchain's initial flags,
  # so that linker flags that a user passes (CMAKE_EXE_LINKER_FLAGS) come on top of it
  # instead of replacing it.
  -static
  # No link time in the header: the same sources give the same bytes.
  -Wl,--no-insert-timestamp
  -Wl,--major-os-version,${VERESK_WINDOWS_LOWEST_MAJOR},--minor-os-version,${VERESK_WINDOWS_LOWEST_MINOR}
  -Wl,--major-subsystem-version,${VERESK_WINDOWS_LOWEST_MAJOR},--minor-subsystem-version,${VERESK_WINDOWS_LOWEST_MINOR}
  # Terminal-server aware: a counter run through a remote desktop session gets the real
  # Windows folder and registry, not the compatibility copies made for old programs.
  -Wl,--tsaware
  # A release carries no symbols or debug sections (the static runtime brings
  # megabytes of them).
  $<$<CONFIG:Release,MinSizeRel>:-s>
)
