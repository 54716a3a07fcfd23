# cmake -DLIBRARY=path -P check_library_exports.cmake
# Fails unless the shared library's dynamic symbol table defines the public
# interface (include/tess/*.hpp) and nothing of the internal layers.
cmake_minimum_required(VERSION 3.25)
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(public "^(tess::(Error|FolderError|MemoryError|ChiSquaredMap)::|tess::(chi2Factor|pairFactor|gaussianFactor|chi2Gram|chi2CrossGram|autoGamma|factorFolder|readFolder)\\(|(typeinfo|typeinfo name|vtable) for tess::(Error|FolderError|MemoryError)$)")
string(REPLACE "\n" ";" lines "${listing}")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  if(name MATCHES "^TESS_")  # the version tag of the script, if any
    continue()
  endif()
  if(NOT name MATCHES "${public}")
    message(FATAL_ERROR "${LIBRARY} exports ${name}, which is not part of the public interface")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
foreach(required "tess::chi2Factor(" "tess::factorFolder(" "tess::ChiSquaredMap::transform("
                 "typeinfo for tess::FolderError")
  string(FIND "${listing}" "${required}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not export ${required}")
  endif()
endforeach()
message(STATUS "${LIBRARY}: ${count} public symbols, nothing else")
