# Refuses an include that names its file by a path climbing out of a folder ("../store/x.h",
# <../weave_store/...>). Such a path is resolved from the including file's own folder, or from an
# include root, and so reaches a header of an area above without that area's folder on the include
# path: the area checks (vorn_area_root) would not see it. Every include names its file by its path
# from the source root instead.
#
# cmake -DROOT=<dir> -DFOLDERS=<folder>,... [-DSTAMP=<file>] -P check_include_paths.cmake
# checks every .h/.hpp/.cpp/.cc/.pxi/.pyx under the folders of ROOT; on success touches STAMP
# (when given); on a refusal prints each refused include with its file and fails.
if(NOT ROOT OR NOT FOLDERS)
  message(FATAL_ERROR "check_include_paths: ROOT and FOLDERS are required")
endif()
string(REPLACE "," ";" FOLDERS "${FOLDERS}")
set(found)
foreach(folder ${FOLDERS})
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.cpp
       ${ROOT}/${folder}/*.cc ${ROOT}/${folder}/*.pxi ${ROOT}/${folder}/*.pyx)
  list(APPEND found ${files})
endforeach()
list(REMOVE_DUPLICATES found)
set(refused 0)
foreach(f ${found})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  if(NOT lines)
    continue()
  endif()
  foreach(l ${lines})
    if(l MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
      set(path "${CMAKE_MATCH_1}")
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        file(RELATIVE_PATH rel ${ROOT} ${f})
        message("${rel}: include by a path that climbs out of its folder: ${l}")
        math(EXPR refused "${refused} + 1")
      endif()
    endif()
  endforeach()
endforeach()
if(refused GREATER 0)
  message(FATAL_ERROR "${refused} include(s) by a relative path climbing out of a folder; include by the path from the source root")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
