# What `cmake --install` puts in place: the shared and the static library
# and their public headers, a pkg-config file and a CMake package
# (find_package(seq2mov)), the program, its man page and its bash completion.
include(CMakePackageConfigHelpers)

install(TARGETS seq2mov EXPORT seq2movTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The static library has an export set of its own: its targets file names
# ICU, libpng, ... which the package finds only when that target is wanted.
install(TARGETS seq2mov_static EXPORT seq2movStaticTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/seq2mov DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(EXPORT seq2movTargets NAMESPACE seq2mov:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/seq2mov)
install(EXPORT seq2movStaticTargets NAMESPACE seq2mov:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/seq2mov)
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

# Everything the rules above install that is built: `cmake --build BUILD
# --target seq2mov_install_set` makes a tree ready for `cmake --install`
# without the test suite. (The target `seq2mov` alone would not do: Ninja
# takes that name for the program's file at the top of the build tree.)
add_custom_target(seq2mov_install_set)
add_dependencies(seq2mov_install_set seq2mov seq2mov_static)
if(TARGET seq2mov_cli)
  add_dependencies(seq2mov_install_set seq2mov_cli)
endif()
