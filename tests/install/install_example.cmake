# Installs the build tree into a scratch prefix, checks what lands there,
# builds examples/find_package against it and runs the program; with Octave,
# help for an installed extension.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... [-DOCTAVE_CLI=...] -P install_example.cmake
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
             include/tess/icd.h include/tess/auto_gamma.h include/tess/descriptor_pipeline.h
             lib/cmake/tess/tessConfig.cmake lib/cmake/tess/tessTargets.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
run(${prefix}/bin/tessbatch --version)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/find_package -B ${SCRATCH}/example
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${SCRATCH}/example)
run(${SCRATCH}/example/tess_example)
if(NOT out MATCHES "^gamma [0-9.e+-]+, rank [1-9][0-9]*, residual ratio")
  message(FATAL_ERROR "unexpected output of the example: ${out}")
endif()
message(STATUS "example: ${out}")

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
