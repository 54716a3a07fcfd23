# Installs the build tree into a scratch prefix, checks what lands there
# (the public headers and nothing else, the documents the README links),
# builds examples/find_package against it with CMake (shared and static)
# and with pkg-config and runs the programs on a generated descriptor
# folder; with Octave, help for an installed extension.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -DMAKE_SAMPLE=... [-DCXX=...]
#         [-DOCTAVE_CLI=...] -P install_example.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file bin/tessbatch share/doc/tess/README.md share/tess/plot_report.py
             include/tess/tess.hpp lib/libtess.so lib/libtess.a lib/pkgconfig/tess.pc
             lib/cmake/tess/tessConfig.cmake lib/cmake/tess/tessTargets.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
run(${prefix}/bin/tessbatch --version)

# The public headers, exactly.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
file(GLOB_RECURSE public RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/tess/*.hpp)
list(SORT installed)
list(SORT public)
if(NOT installed STREQUAL public)
  message(FATAL_ERROR "installed headers: ${installed}\npublic headers: ${public}")
endif()

# Every document that an installed page links (a relative link to a .md
# file) is installed too.
file(GLOB_RECURSE pages ${prefix}/share/doc/tess/*.md)
foreach(page ${pages})
  file(READ ${page} text)
  get_filename_component(here ${page} DIRECTORY)
  # (A "]" in a list element would keep CMake from splitting the list.)
  string(REGEX MATCHALL "[(][^]()#: ]+[.]md[)]" links "${text}")
  list(APPEND checked ${links})
  foreach(link ${links})
    string(REGEX REPLACE "^[(](.*)[)]$" "\\1" target "${link}")
    if(NOT EXISTS ${here}/${target})
      message(FATAL_ERROR "${page} links ${target}, which is not installed")
    endif()
  endforeach()
endforeach()
if(NOT checked)
  message(FATAL_ERROR "no link to a document found in ${pages}")
endif()

set(folder ${SCRATCH}/sample)
run(${MAKE_SAMPLE} ${folder} 5 400 32)
function(check_example program)
  run(${program} ${folder}/ 5)
  if(NOT out MATCHES "^gamma [0-9.e+-]+, rank [1-9][0-9]*, residual ratio [^\n]*, [0-9]+ features\nfolder: [0-9]+ points of 32 values, rank 20, first pivot [0-9]+\n$")
    message(FATAL_ERROR "unexpected output of ${program}: ${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/find_package -B ${SCRATCH}/example
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${SCRATCH}/example)
check_example(${SCRATCH}/example/tess_example)
message(STATUS "example: ${out}")
check_example(${SCRATCH}/example/tess_example_static)

# pkg-config, with the compiler on its own.
if(CXX)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(pkg-config --cflags --libs tess)
  string(STRIP "${out}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(NOT "-ffp-contract=off" IN_LIST flags)
    message(FATAL_ERROR "pkg-config --cflags tess lacks -ffp-contract=off: ${flags}")
  endif()
  run(${CXX} -std=c++17 -O2 ${SOURCE_DIR}/examples/find_package/main.cpp ${flags}
      -Wl,-rpath,${prefix}/lib -o ${SCRATCH}/example_pc)
  check_example(${SCRATCH}/example_pc)

  # The complete example of docs/cpp.md, as it stands there.
  file(READ ${SOURCE_DIR}/docs/cpp.md page)
  string(REGEX MATCH "```cpp\n(.*)\n```" block "${page}")
  string(REGEX REPLACE "\n```\n.*" "" block "${CMAKE_MATCH_1}")
  file(WRITE ${SCRATCH}/docs_example.cpp "${block}\n")
  run(${CXX} -std=c++17 -O2 -Wall -Werror ${SCRATCH}/docs_example.cpp ${flags}
      -Wl,-rpath,${prefix}/lib -o ${SCRATCH}/docs_example)
  run(${SCRATCH}/docs_example)
  if(NOT out MATCHES "^gamma [0-9.e+-]+, 25 features, first [-0-9.e+]+\n$")
    message(FATAL_ERROR "unexpected output of the example of docs/cpp.md: ${out}")
  endif()
  run(${SCRATCH}/docs_example ${folder}/)
  if(NOT out MATCHES "\n400 points, rank 10, pivots [0-9]+ ...\n$")
    message(FATAL_ERROR "unexpected output of the example of docs/cpp.md on a folder: ${out}")
  endif()
endif()

if(OCTAVE_CLI)
  foreach(name tessfact tesspair tessrbf tessgram tessdesc dirlist)
    foreach(suffix mex m)
      if(NOT EXISTS ${prefix}/lib/tess/octave/${name}.${suffix})
        message(FATAL_ERROR "not installed: lib/tess/octave/${name}.${suffix}")
      endif()
    endforeach()
  endforeach()
  # A script file: the semicolons of the code would split a CMake argument.
  set(code [=[
addpath('@PREFIX@/lib/tess/octave');
help tessfact
[G, P, r] = tessfact([1 2; 3 4; 5 6], 0.5, 0, 2);
disp(r)
]=])
  string(REPLACE "@PREFIX@" "${prefix}" code "${code}")
  file(WRITE ${SCRATCH}/installed.m "${code}")
  run(${OCTAVE_CLI} --no-gui --norc --no-history --quiet ${SCRATCH}/installed.m)
  if(NOT out MATCHES "TESSFACT  Pivoted incomplete Cholesky" OR NOT out MATCHES "2\n$")
    message(FATAL_ERROR "the installed tessfact in Octave: ${out}")
  endif()
endif()
