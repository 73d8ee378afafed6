# libfwlink: the device link as a library for other programs — its framed
# protocol, serial channel, boot-loader loaders, port dialogs and device menu,
# with the parts of util/ and platform/ they call. Built from the very objects
# the program links, as libfwlink.so.<major> and libfwlink.a, and installed
# with its headers under <include>/fwlink/, a CMake package
# (find_package(fwlink): fwlink::fwlink, fwlink::fwlink_static) and fwlink.pc.
# The installed files go to two components, "library" (the shared object) and
# "development" (the rest); packaging/ makes a Debian package of each.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FWS_LINK_LIBRARY_OBJECTS
  $<TARGET_OBJECTS:fw_link_objects> $<TARGET_OBJECTS:fw_util_link> $<TARGET_OBJECTS:fw_interfaces>
  $<TARGET_OBJECTS:fw_platform_link>)

# The link's own headers and every header they include, plus the few a
# program needs to drive a link at all: the failure type, the settings store
# that the devices load from, and the system serial layer with its port map.
set(FWS_LINK_PUBLIC_HEADERS
  link/BaseDevice.h link/FirmwareTrailer.h link/FrameBuffer.h link/FrameReader.h link/LinkStrings.h link/Loaders.h link/MenuItem.h
  link/PortChooser.h link/Protocol.h link/SerialChannel.h link/WireTrace.h
  util/IniStore.h interfaces/UserInterface.h
  platform/Clock.h platform/Exception.h platform/PortMap.h platform/SerialApi.h platform/SystemSerial.h
)
set(FWS_LINK_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/fwlink)

add_library(fwlink SHARED ${FWS_LINK_LIBRARY_OBJECTS})
add_library(fwlink_static STATIC ${FWS_LINK_LIBRARY_OBJECTS})
set_target_properties(fwlink PROPERTIES VERSION ${FWS_LINK_VERSION} SOVERSION ${FWS_LINK_VERSION_MAJOR})
set_target_properties(fwlink_static PROPERTIES OUTPUT_NAME fwlink)
target_link_libraries(fwlink PRIVATE Threads::Threads)
target_link_libraries(fwlink_static PUBLIC Threads::Threads)
# Every symbol the library needs is in it or in the libraries it names.
target_link_options(fwlink PRIVATE -Wl,--no-undefined)
foreach(target fwlink fwlink_static)
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${FWS_LINK_INCLUDE_DIR}>)
  target_compile_features(${target} INTERFACE cxx_std_17)
endforeach()

install(TARGETS fwlink fwlink_static EXPORT fwlinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
    # Debian: a shared library is not executable.
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# A stripped install (the packages) keeps the static library's symbols and
# drops its debugging sections, as Debian's own static libraries are shipped.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
      --enable-deterministic-archives \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:fwlink_static>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT development)
foreach(header ${FWS_LINK_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${FWS_LINK_INCLUDE_DIR}/${folder} COMPONENT development)
endforeach()

set(FWS_LINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/fwlink)
install(EXPORT fwlinkTargets NAMESPACE fwlink:: DESTINATION ${FWS_LINK_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/fwlinkConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/fwlinkConfig.cmake INSTALL_DESTINATION ${FWS_LINK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/fwlinkConfigVersion.cmake
  VERSION ${FWS_LINK_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fwlinkConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/fwlinkConfigVersion.cmake
  DESTINATION ${FWS_LINK_CMAKE_DIR} COMPONENT development)

configure_file(${CMAKE_CURRENT_LIST_DIR}/fwlink.pc.in ${CMAKE_CURRENT_BINARY_DIR}/fwlink.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fwlink.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
