# Configures the source tree as setup.py does (its -DTESS_...=... flags, read
# from setup.py) on a machine without GoogleTest: find_package(GTest) is
# disabled, so a configure that still asks for it fails.
# Usage: cmake -DSOURCE_DIR=... -DSCRATCH=... -P configure_without_gtest.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${SOURCE_DIR}/setup.py setup)
string(REGEX MATCHALL "-DTESS_[A-Z_]+=[A-Z]+" flags "${setup}")
if(NOT "-DTESS_TESTS=OFF" IN_LIST flags)
  message(FATAL_ERROR "setup.py does not configure with -DTESS_TESTS=OFF (flags: ${flags})")
endif()
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH} -DCMAKE_BUILD_TYPE=Release ${flags}
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure with ${flags} and no GoogleTest failed:\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
