# Installation on Linux (cmake --install build --prefix /usr/local):
#   bin/KVTApp, bin/kvt                   the desktop program and the command-line host
#   bin/kvt-preview                       the program's picture-conversion helper (when it is built)
#   <libdir>/libKVT.so, <libdir>/libIM.so the engine and the image-conversion library (when it is built)
#   share/kvt/Lang, share/kvt/Help        language files and help books; the program looks for them in
#                                         ../share/kvt beside its own folder
#   share/applications, share/icons       the menu entry and the icon
# The programs find their libraries relative to themselves, so the tree can be installed under any prefix.
include(GNUInstallDirs)

set(KVT_DATA_DESTINATION share/kvt)

# The help books beside the built program, as the language files are: the program runs from the build
# tree as it does installed.
file(GLOB_RECURSE HELP_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/app/Help ${CMAKE_SOURCE_DIR}/app/Help/*)
foreach(f ${HELP_FILES})
  configure_file(${CMAKE_SOURCE_DIR}/app/Help/${f} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Help/${f} COPYONLY)
endforeach()

set_target_properties(KVTApp kvt PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS KVTApp kvt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS KVT LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/app/Lang/ DESTINATION ${KVT_DATA_DESTINATION}/Lang FILES_MATCHING PATTERN "*.ini")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/app/Help/ DESTINATION ${KVT_DATA_DESTINATION}/Help)
install(FILES ${CMAKE_SOURCE_DIR}/app/desktop/kvtapp.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/app/desktop/kvtapp.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The image-conversion library and the preview helper are installed when this configuration builds them;
# whether it does is known only once every folder has been read. The helper sits beside the program, where
# the program looks for it; it needs none of the project's shared libraries.
function(kvt_install_image_library)
  if(TARGET IM)
    install(TARGETS IM LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  if(TARGET kvt-preview)
    install(TARGETS kvt-preview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kvt_install_image_library)
