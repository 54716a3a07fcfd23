# cmake --install (make install PREFIX=...): tessbatch, the extensions with
# their help files, the README with the docs it links and the report plot,
# and the library for a user's own C++ program: the public headers, the
# shared and static libraries, a CMake package and a pkg-config file,
#
#   find_package(tess REQUIRED)
#   target_link_libraries(app PRIVATE tess::tess)     # or tess::tess_static
#   c++ app.cpp $(pkg-config --cflags --libs tess)
#
# Layout under the prefix:
#   bin/tessbatch
#   lib/tess/octave/*.mex, *.m     (lib/tess/matlab with TESS_MATLAB)
#   include/tess/*.hpp             (#include <tess/tess.hpp>)
#   lib/libtess.so*, lib/libtess.a, lib/cmake/tess/, lib/pkgconfig/tess.pc
#   share/doc/tess/README.md, share/doc/tess/docs/*.md, share/tess/plot_report.py
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TESS_INSTALL_MEXDIR ${CMAKE_INSTALL_LIBDIR}/tess CACHE STRING
    "Folder under the prefix that receives the extensions (octave/, matlab/)")
set(TESS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tess)

install(TARGETS tessbatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The README links pages of docs/: they go beside it, as in the source tree.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")
install(PROGRAMS scripts/plot_report.py DESTINATION ${CMAKE_INSTALL_DATADIR}/tess)

# The extensions and, beside each, its help file (help NAME in the host).
foreach(name ${TESS_EXTENSIONS})
  foreach(host octave matlab)
    if(TARGET ${name}_${host})
      install(TARGETS ${name}_${host} LIBRARY DESTINATION ${TESS_INSTALL_MEXDIR}/${host})
      install(FILES ext/help/${name}.m DESTINATION ${TESS_INSTALL_MEXDIR}/${host})
    endif()
  endforeach()
endforeach()

# The .m functions over the extensions (tessmap), beside them.
foreach(host octave matlab)
  if(TARGET tessgram_${host})
    install(FILES ext/m/tessmap.m DESTINATION ${TESS_INSTALL_MEXDIR}/${host})
  endif()
endforeach()

# The public headers (include/tess/*.hpp), the shared and static libraries
# (api/) and the package: find_package(tess) with the targets tess::tess
# (shared) and tess::tess_static, and pkg-config's tess.pc. The internal
# headers stay in the build tree.
install(DIRECTORY include/tess DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING
  PATTERN "*.hpp")
set_target_properties(tess PROPERTIES EXPORT_NAME tess)
set_target_properties(tess_static PROPERTIES EXPORT_NAME tess_static)
install(TARGETS tess tess_static EXPORT tessTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT tessTargets NAMESPACE tess:: DESTINATION ${TESS_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tessConfig.cmake.in
  ${CMAKE_BINARY_DIR}/tessConfig.cmake INSTALL_DESTINATION ${TESS_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tessConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tessConfig.cmake ${CMAKE_BINARY_DIR}/tessConfigVersion.cmake
  DESTINATION ${TESS_INSTALL_CMAKEDIR})

# pkg-config: relative to where the file lands, so that any prefix works.
if(TESS_OPENMP)
  set(TESS_PC_PRIVATE_LIBS "-fopenmp -lcrypto")
else()
  set(TESS_PC_PRIVATE_LIBS "-lcrypto")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tess.pc.in ${CMAKE_BINARY_DIR}/tess.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tess.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
