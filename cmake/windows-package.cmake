# The Windows package of the windows build (cpack, or the windows workflow's package step): a ZIP,
# and an installer where NSIS's makensis is found (Debian: nsis). Both hold the same tree:
#   spooler.exe, kolta.exe, fiscalsim.exe
#   README.md
#   doc/             the manual pages as text (spooler.txt, kolta.txt, fiscalsim.txt)
#   examples/        command files
# The installer puts it in Program Files\fiscaltools, with an uninstaller and, when asked, the
# folder on the PATH (so that spooler, kolta and fiscalsim run from any console).
foreach(program spooler kolta fiscalsim)
  install(TARGETS ${program} RUNTIME DESTINATION .)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
file(GLOB ft_example_files ${PROJECT_SOURCE_DIR}/examples/*.txt)
install(FILES ${ft_example_files} DESTINATION examples)

# The manual pages rendered as plain text (scdoc's roff through groff, without hyphens, bold or
# underline), with the CR LF line ends of Windows' text files.
find_program(SCDOC scdoc)
find_program(GROFF groff)
if(SCDOC AND GROFF)
  set(ft_pages)
  foreach(page spooler kolta fiscalsim)
    set(src ${PROJECT_SOURCE_DIR}/packaging/man/${page}.1.scd)
    set(out ${CMAKE_BINARY_DIR}/doc/${page}.txt)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
      COMMAND sh -c "'${SCDOC}' <'${src}' | '${GROFF}' -man -rHY=0 -Tutf8 -P-cbou | sed 's/$/\\r/' >'${out}'"
      DEPENDS ${src}
      COMMENT "Manual page ${page}(1) as text"
      VERBATIM)
    list(APPEND ft_pages ${out})
  endforeach()
  add_custom_target(manpages_text ALL DEPENDS ${ft_pages})
  install(FILES ${ft_pages} DESTINATION doc)
else()
  message(WARNING "scdoc or groff not found: the package has no manual pages "
                  "(apt-get install scdoc groff-base)")
endif()

set(CPACK_PACKAGE_NAME fiscaltools)
set(CPACK_PACKAGE_VENDOR "the fiscaltools developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive fiscal controllers on a serial line")
set(CPACK_PACKAGE_FILE_NAME fiscaltools-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY fiscaltools)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
find_program(FT_MAKENSIS makensis)
if(FT_MAKENSIS)
  set(CPACK_GENERATOR ZIP NSIS)
else()
  message(STATUS "makensis not found: the Windows package is a ZIP only (apt-get install nsis)")
  set(CPACK_GENERATOR ZIP)
endif()
set(CPACK_NSIS_EXECUTABLE ${FT_MAKENSIS})
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "fiscaltools ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "fiscaltools ${PROJECT_VERSION}")
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
include(CPack)
