# The descriptor-directory extensions: tessdesc, and dirlist (the same source
# built without the rank file), both writing their result files into a
# kernel directory fixed at build time.
#
# tess_add_descriptor_extensions(KERNEL_DIR dir [VARIANT v])
#   Without VARIANT: the deliverables, targets tessdesc_host, tessdesc_octave,
#   dirlist_host, dirlist_octave in mex/host and mex/octave.
#   With VARIANT v: copies built for another kernel directory, targets
#   tessdesc_v_host and so on, in mex/host-v and mex/octave-v, the files
#   still named tessdesc and dirlist so that they are called the same way.
function(tess_add_descriptor_extensions)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "KERNEL_DIR;VARIANT" "")
  set(kernel_dir "${ARG_KERNEL_DIR}")
  if(NOT kernel_dir MATCHES "/$")
    string(APPEND kernel_dir "/")  # result names are appended without a separator
  endif()
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(srcs ${dir}/tessdesc.cpp ${dir}/desc_arguments.cpp ${dir}/desc_options.cpp ${dir}/desc_pipeline.cpp
           ${dir}/desc_errors.cpp ${dir}/desc_results.cpp ${dir}/gateway.cpp)
  foreach(name tessdesc dirlist)
    set(defs "TESS_KERNEL_DIR=\"${kernel_dir}\"")
    if(name STREQUAL "dirlist")
      list(APPEND defs TESS_DIRLIST)
    endif()
    set(target ${name})
    if(ARG_VARIANT)
      set(target ${name}_${ARG_VARIANT})
    endif()
    tess_add_mex(${target} SOURCES ${srcs} LIBS tess_pipeline tess_results DEFINITIONS ${defs})
    if(ARG_VARIANT)
      foreach(host host octave matlab)
        if(TARGET ${target}_${host})
          set_target_properties(${target}_${host} PROPERTIES OUTPUT_NAME ${name}
            LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex/${host}-${ARG_VARIANT})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
