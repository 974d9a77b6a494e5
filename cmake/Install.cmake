# Install rules and the relocatable CMake package: find_package(quorl_elf CONFIG) gives
# quorl_elf::quorl_elf and, when built, quorl_elf::quorl_test and quorl_elf::quorl_test_main.
include(CMakePackageConfigHelpers)

set(QUORL_ELF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quorl_elf)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorl_elf DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS quorl_elf EXPORT quorl_elfTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET quorl_test)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorl_test DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS quorl_test quorl_test_main EXPORT quorl_elfTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # quorl_test_discover_checks() and its test-time part, included by the package config.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/QuorlTestDiscover.cmake ${CMAKE_CURRENT_LIST_DIR}/QuorlTestDiscoverChecks.cmake
    DESTINATION ${QUORL_ELF_CMAKE_DIR})
endif()
if(TARGET quorl_elf_selfcheck)
  install(TARGETS quorl_elf_selfcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT quorl_elfTargets NAMESPACE quorl_elf:: DESTINATION ${QUORL_ELF_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quorl_elfConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quorl_elfConfig.cmake INSTALL_DESTINATION ${QUORL_ELF_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorl_elfConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorl_elfConfig.cmake ${PROJECT_BINARY_DIR}/quorl_elfConfigVersion.cmake
  DESTINATION ${QUORL_ELF_CMAKE_DIR})
