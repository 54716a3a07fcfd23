# cmake --install (make install PREFIX=...): tessbatch, the extensions with
# their help files, the README and the report plot, and the library for a
# user's own C++ program: the headers and a CMake package,
#
#   find_package(tess REQUIRED)
#   target_link_libraries(app PRIVATE tess::tess)
#
# Layout under the prefix:
#   bin/tessbatch
#   lib/tess/octave/*.mex, *.m     (lib/tess/matlab with TESS_MATLAB)
#   include/tess/*.h
#   lib/libtess_*.a, lib/cmake/tess/
#   share/doc/tess/README.md, share/tess/plot_report.py
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TESS_INSTALL_MEXDIR ${CMAKE_INSTALL_LIBDIR}/tess CACHE STRING
    "Folder under the prefix that receives the extensions (octave/, matlab/)")
set(TESS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tess)

install(TARGETS tessbatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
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

# The libraries, their headers in one folder, and the package. The include
# folders of the build tree hold for the build only.
set(TESS_LIBRARIES tess_system tess_simd tess_parallel tess_pivot tess_kernels tess_store
  tess_engine tess_pipeline tess_results)
foreach(lib ${TESS_LIBRARIES})
  get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  set_target_properties(${lib} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES
      "$<BUILD_INTERFACE:${dirs}>;$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tess>")
  string(REPLACE "tess_" "" short ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${short})
  file(GLOB headers ${dirs}/*.h)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tess)
endforeach()

# tess::tess: every library at once.
# The inline kernels are compiled in the user's program too: without
# contraction into fused multiply-adds, as here.
add_library(tess_all INTERFACE)
target_link_libraries(tess_all INTERFACE ${TESS_LIBRARIES})
target_compile_options(tess_all INTERFACE -ffp-contract=off)
set_target_properties(tess_all PROPERTIES EXPORT_NAME tess)
add_library(tess::tess ALIAS tess_all)

install(TARGETS ${TESS_LIBRARIES} tess_all EXPORT tessTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT tessTargets NAMESPACE tess:: DESTINATION ${TESS_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tessConfig.cmake.in
  ${CMAKE_BINARY_DIR}/tessConfig.cmake INSTALL_DESTINATION ${TESS_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tessConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tessConfig.cmake ${CMAKE_BINARY_DIR}/tessConfigVersion.cmake
  DESTINATION ${TESS_INSTALL_CMAKEDIR})
