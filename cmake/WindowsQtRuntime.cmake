# What a Qt program built for Windows needs beside it: the Qt DLLs, the
# platform and style plugins, Qt's Russian texts and the mingw-w64 runtime
# (Qt's DLLs link it shared, so the window programs do too). No windeployqt
# here (it comes with qttools): the list is short and fixed.
#
# fws_qt_runtime_files(OUT_VAR [WITH_TEST]) lists "source|destination-folder"
# pairs, the folder relative to the program's own; fws_copy_qt_runtime(target)
# puts them (and QtTest) beside the target in the build tree, for the tests
# under Wine; fws_install_qt_runtime(DESTINATION) installs them for the
# installer and the zip.
function(fws_qt_runtime_files out)
  cmake_parse_arguments(ARG "WITH_TEST" "" "" ${ARGN})
  get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
  if(NOT qt_core_dll)
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
  endif()
  get_filename_component(qt_bin ${qt_core_dll} DIRECTORY)
  get_filename_component(qt_prefix ${qt_bin} DIRECTORY)
  set(files)
  foreach(module Core Gui Widgets)
    list(APPEND files "${qt_bin}/Qt6${module}.dll|.")
  endforeach()
  if(ARG_WITH_TEST)
    list(APPEND files "${qt_bin}/Qt6Test.dll|.")
  endif()
  list(APPEND files
    "${qt_prefix}/plugins/platforms/qwindows.dll|platforms"
    "${qt_prefix}/plugins/platforms/qoffscreen.dll|platforms"
    "${qt_prefix}/plugins/styles/qwindowsvistastyle.dll|styles")
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(path "${path}" REALPATH)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "The mingw-w64 runtime ${dll} is not there (${path})")
    endif()
    list(APPEND files "${path}|.")
  endforeach()
  # Qt's own texts (the file dialog's) in Russian; Debian's copy is the same
  # file on every system.
  find_file(FWS_QTBASE_RU qtbase_ru.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(FWS_QTBASE_RU)
    list(APPEND files "${FWS_QTBASE_RU}|translations")
  endif()
  foreach(pair ${files})
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 source)
    if(NOT EXISTS "${source}")
      message(FATAL_ERROR "Qt for Windows lacks ${source}: rebuild it with scripts/qt-windows")
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(fws_copy_qt_runtime target)
  if(FWS_TESTS)
    fws_qt_runtime_files(files WITH_TEST)
  else()
    fws_qt_runtime_files(files)
  endif()
  set(outputs)
  foreach(pair ${files})
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 source)
    list(GET parts 1 folder)
    get_filename_component(name ${source} NAME)
    set(output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}/${name})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${output}
      DEPENDS ${source} VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  if(NOT TARGET fws_qt_runtime)
    add_custom_target(fws_qt_runtime DEPENDS ${outputs})
  endif()
  add_dependencies(${target} fws_qt_runtime)
endfunction()

function(fws_install_qt_runtime destination)
  fws_qt_runtime_files(files)
  foreach(pair ${files})
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 source)
    list(GET parts 1 folder)
    install(FILES ${source} DESTINATION ${destination}/${folder})
  endforeach()
endfunction()
