# tess_add_mex(NAME SOURCES src... [LIBS lib...] [DEFINITIONS def...])
#
# Builds one extension from the same sources twice:
#   ${NAME}_host    mex/host/${NAME}.so    against our in-process host layer
#                                          (ext/host), loaded by the GoogleTest suites
#   ${NAME}_octave  mex/octave/${NAME}.mex against GNU Octave's MEX support,
#                                          loaded by octave-cli in the Octave tests
# and, with TESS_MATLAB, once more with MATLAB's own MEX support
# (mex/matlab/${NAME}.mexa64).
# The host and Octave libraries export mexFunction and mexVersion under
# version tag MEX and nothing else (cmake/mex.map); a test per library
# (${NAME}_host_exports, ${NAME}_octave_exports) checks it with nm.

set(TESS_MEX_MAP ${CMAKE_CURRENT_LIST_DIR}/mex.map)
set(TESS_MEX_VERSION_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../ext/mex_version.c)
set(TESS_CHECK_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)

# A test that the built library exports mexFunction and mexVersion only.
function(tess_add_export_test TARGET)
  add_test(NAME ${TARGET}_exports
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${TARGET}> -P ${TESS_CHECK_EXPORTS})
  set_tests_properties(${TARGET}_exports PROPERTIES LABELS "exports;${ARGN}")
endfunction()

if(TESS_OCTAVE)
  find_program(TESS_MKOCTFILE mkoctfile REQUIRED)
  find_program(TESS_OCTAVE_CLI octave-cli REQUIRED)
  execute_process(COMMAND ${TESS_MKOCTFILE} -p OCTINCLUDEDIR
                  OUTPUT_VARIABLE TESS_OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

if(TESS_MATLAB)
  find_package(Matlab REQUIRED COMPONENTS MX_LIBRARY)
endif()

function(tess_add_mex NAME)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS;DEFINITIONS")
  set(srcs ${ARG_SOURCES} ${TESS_MEX_VERSION_SOURCE})

  # In-process host build.
  add_library(${NAME}_host MODULE ${srcs})
  target_link_libraries(${NAME}_host PRIVATE tess_host ${ARG_LIBS})
  target_compile_definitions(${NAME}_host PRIVATE ${ARG_DEFINITIONS})
  set_target_properties(${NAME}_host PROPERTIES
    PREFIX "" OUTPUT_NAME ${NAME} SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex/host
    LINK_DEPENDS ${TESS_MEX_MAP})
  target_link_options(${NAME}_host PRIVATE -Wl,--version-script=${TESS_MEX_MAP} -Wl,--no-undefined)
  tess_add_export_test(${NAME}_host)

  if(TESS_OCTAVE)
    add_library(${NAME}_octave MODULE ${srcs})
    target_include_directories(${NAME}_octave BEFORE PRIVATE
      ${TESS_OCTAVE_INCLUDE_DIR} ${TESS_OCTAVE_INCLUDE_DIR}/..)
    target_link_libraries(${NAME}_octave PRIVATE ${ARG_LIBS})
    target_compile_definitions(${NAME}_octave PRIVATE ${ARG_DEFINITIONS})
    set_target_properties(${NAME}_octave PROPERTIES
      PREFIX "" OUTPUT_NAME ${NAME} SUFFIX ".mex"
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex/octave
      LINK_DEPENDS ${TESS_MEX_MAP})
    # The host functions are resolved from the Octave process at load time.
    target_link_options(${NAME}_octave PRIVATE -Wl,--version-script=${TESS_MEX_MAP} -Wl,-Bsymbolic)
    tess_add_export_test(${NAME}_octave octave)
  endif()

  # MATLAB's own MEX support brings its version source and its export map
  # (a second version script would clash with it), so neither ours is added.
  # R2017b: the separate-complex API, in which mxGetPr is the real data.
  if(TESS_MATLAB)
    matlab_add_mex(NAME ${NAME}_matlab MODULE SRC ${ARG_SOURCES}
                   OUTPUT_NAME ${NAME} LINK_TO ${ARG_LIBS} R2017b)
    target_compile_definitions(${NAME}_matlab PRIVATE ${ARG_DEFINITIONS})
    set_target_properties(${NAME}_matlab PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex/matlab)
  endif()
endfunction()

# The test processes run side by side, each with a team of every processor.
# Our own teams spin only briefly before they sleep; OpenMP code that a test
# loads (a host's or numpy's libraries) sleeps at once too, so that a team
# whose threads are not all running does not hold the processors it waits for.
set(TESS_TEST_OMP_ENV "OMP_WAIT_POLICY=passive")

# tess_add_octave_test(NAME SCRIPT file.m)
# Runs a test script in octave-cli with the Octave build of the extensions on
# the load path. The script ends with exit(0) on success and raises an error
# (exit status 1) on failure.
function(tess_add_octave_test NAME)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SCRIPT" "")
  if(NOT TESS_OCTAVE)
    return()
  endif()
  get_filename_component(script_dir ${ARG_SCRIPT} DIRECTORY)
  get_filename_component(script_name ${ARG_SCRIPT} NAME_WE)
  add_test(NAME ${NAME}
    COMMAND ${TESS_OCTAVE_CLI} --no-gui --norc --no-history --quiet
      --eval "addpath('${CMAKE_BINARY_DIR}/mex/octave'); addpath('${script_dir}'); ${script_name}; exit(0)")
  set_tests_properties(${NAME} PROPERTIES LABELS octave
    ENVIRONMENT "TESS_BUILD_DIR=${CMAKE_BINARY_DIR};TESS_SOURCE_DIR=${CMAKE_SOURCE_DIR};${TESS_TEST_OMP_ENV}")
endfunction()

# tess_add_gtest(NAME SOURCES src... [LIBS lib...])
# One GoogleTest executable, linked with the shared test support
# (tests/support); its tests are registered with ctest under the label
# "inprocess" (run again under the sanitizers by make check-asan), on the
# fastest instruction-set path of the processor.
function(tess_add_gtest NAME)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS")
  add_executable(${NAME} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/simd_path_check.cpp)
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} tess_test_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(${NAME} PRIVATE
    TESS_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TESS_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS inprocess ENVIRONMENT "${TESS_TEST_OMP_ENV}")
endfunction()

# tess_gtest_on_every_path(NAME [FILTER gtest-filter])
# Registers the tests of tess_add_gtest's NAME (those FILTER selects, all by
# default) once more for each slower instruction-set path, with TESS_SIMD set
# and the prefix "plain:" or "avx2:" (the tests of NAME itself run on the
# fastest path). Where the processor lacks a path its tests are skipped.
function(tess_gtest_on_every_path NAME)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FILTER" "")
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  foreach(path plain avx2)
    gtest_discover_tests(${NAME} TEST_PREFIX "${path}:" TEST_FILTER "${ARG_FILTER}"
      DISCOVERY_TIMEOUT 60 PROPERTIES LABELS inprocess
      ENVIRONMENT "${TESS_TEST_OMP_ENV};TESS_SIMD=${path}")
  endforeach()
endfunction()
