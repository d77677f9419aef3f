# What an install holds. On POSIX the conventional layout (GNUInstallDirs, so a Debian build
# puts the library in the multiarch directory): the tool in bin/, the library in the library
# directory, its header for other client programs, the manual page, the README and the docs it
# links to. On Windows the tool, the DLL, the README and its docs side by side, and the zip that
# holds them.
if(WIN32)
  install(TARGETS kestrovane tarnel4d RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(DIRECTORY docs DESTINATION .)  # the README links to them

  set(CPACK_PACKAGE_NAME kestrovane)
  set(CPACK_PACKAGE_VENDOR "Kestrovane")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Switches the fax library's debug logging on or off")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME kestrovane-${PROJECT_VERSION}-windows-x86)
  else()
    set(CPACK_PACKAGE_FILE_NAME kestrovane-${PROJECT_VERSION}-windows-x64)
  endif()
  include(CPack)
else()
  install(TARGETS kestrovane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS tarnel4d LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES tool/fax_library.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnel4d)
  install(FILES tool/kestrovane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrovane)
  install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrovane)
endif()
