# Code generation from the Thrift interface definitions of rpc/.
#
# The generated code is kept exactly as the generator writes it, apart from post-generation patches:
# CMake scripts that count their replacements and fail the build on any other count, so that a
# different generator cannot slip a changed output past them. Generated files live in
# <build>/generated/rpc/ and are never committed.

# The records' wire encoding and the patches are pinned to this exact compiler and run time.
set(VORN_THRIFT_VERSION 0.17.0)
execute_process(COMMAND ${THRIFT_COMPILER} --version OUTPUT_VARIABLE _thrift_out
                RESULT_VARIABLE _thrift_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _thrift_rc EQUAL 0 OR NOT _thrift_out STREQUAL "Thrift version ${VORN_THRIFT_VERSION}")
  message(FATAL_ERROR "${THRIFT_COMPILER} reports \"${_thrift_out}\"; the RPC types need exactly "
                      "Thrift ${VORN_THRIFT_VERSION} (Debian thrift-compiler)")
endif()
if(NOT THRIFT_VERSION STREQUAL VORN_THRIFT_VERSION)
  message(FATAL_ERROR "libthrift is ${THRIFT_VERSION}; the generated RPC code needs ${VORN_THRIFT_VERSION}")
endif()

set(VORN_THRIFT_OUT ${CMAKE_BINARY_DIR}/generated/rpc)

# vorn_thrift_cpp(IDL <file> GENERATOR <cpp[:options]> OUTPUTS <names...>
#                 [PATCH <script> <file> <count> [<script> <file> <count>]...] [DEPENDS <files...>])
# Generates C++ from one IDL file into a scratch directory, applies each PATCH script to its output
# file expecting <count> replacements, then copies the outputs into VORN_THRIFT_OUT. A failed
# generation or patch leaves no output behind, so the next build runs it again.
function(vorn_thrift_cpp)
  cmake_parse_arguments(A "" "IDL;GENERATOR" "OUTPUTS;PATCH;DEPENDS" ${ARGN})
  get_filename_component(stem ${A_IDL} NAME_WE)
  set(scratch ${CMAKE_BINARY_DIR}/generated/.scratch-${stem})
  set(outputs)
  set(copies)
  foreach(f ${A_OUTPUTS})
    list(APPEND outputs ${VORN_THRIFT_OUT}/${f})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${scratch}/${f} ${VORN_THRIFT_OUT}/${f})
  endforeach()
  set(patches)
  set(patch_scripts)
  list(LENGTH A_PATCH n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 3)
      math(EXPR j "${i} + 1")
      math(EXPR k "${i} + 2")
      list(GET A_PATCH ${i} script)
      list(GET A_PATCH ${j} file)
      list(GET A_PATCH ${k} count)
      list(APPEND patches COMMAND ${CMAKE_COMMAND} -DFILE=${scratch}/${file} -DEXPECT=${count} -P ${script})
      list(APPEND patch_scripts ${script})
    endforeach()
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${scratch}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch} ${VORN_THRIFT_OUT}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${outputs}
    COMMAND ${THRIFT_COMPILER} --gen ${A_GENERATOR} -I ${CMAKE_SOURCE_DIR}/rpc -out ${scratch} ${A_IDL}
    ${patches}
    ${copies}
    DEPENDS ${A_IDL} ${A_DEPENDS} ${patch_scripts} ${CMAKE_SOURCE_DIR}/cmake/VornThrift.cmake
    COMMENT "Generating C++ from ${stem}.thrift"
    VERBATIM)
endfunction()
