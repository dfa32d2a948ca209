# What `cmake --install` puts in place: the shared library and its public
# headers, a pkg-config file and a CMake package (find_package(seq2mov)), the
# program, its man page and its bash completion.
include(CMakePackageConfigHelpers)

install(TARGETS seq2mov EXPORT seq2movTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/seq2mov DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(EXPORT seq2movTargets NAMESPACE seq2mov:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/seq2mov)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/seq2movConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/seq2movConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/seq2mov)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/seq2movConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/seq2movConfig.cmake ${PROJECT_BINARY_DIR}/seq2movConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/seq2mov)

# The pkg-config file names the prefix the tree is installed under, which
# `cmake --install --prefix` may choose after configuring.
set(SEQ2MOV_PC_PREFIX "@prefix@")  # filled in at install time
configure_file(${PROJECT_SOURCE_DIR}/cmake/seq2mov.pc.in ${PROJECT_BINARY_DIR}/seq2mov.pc.in @ONLY)
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  file(READ \"${PROJECT_BINARY_DIR}/seq2mov.pc.in\" _pc)
  string(REPLACE \"@prefix@\" \"\${_prefix}\" _pc \"\${_pc}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/seq2mov.pc\" \"\${_pc}\")
")
install(FILES ${PROJECT_BINARY_DIR}/seq2mov.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET seq2mov_cli)
  install(TARGETS seq2mov_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
configure_file(${PROJECT_SOURCE_DIR}/cli/seq2mov.1.in ${PROJECT_BINARY_DIR}/seq2mov.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/seq2mov.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/cli/seq2mov.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME seq2mov)
