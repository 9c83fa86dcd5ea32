# Refuses an include that could reach a header of an area above its own without that area's folder
# on the include path, where the area checks (vorn_area_root) would not see it:
# - a path that climbs out of a folder ("../store/x.h", <../weave_store/...>), resolved from the
#   including file's own folder or from an include root;
# - an absolute path ("/src/graph/store/x.h"), which the compiler opens without the include path;
# - a name that is not written out as a literal path: an include through a macro
#   (#define P "x.h" / #include P), or one continued on the next line, whose path this check
#   cannot read.
# Every include names its file by its path from the source root instead. #include_next is read
# as #include.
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
  # Every include directive, whatever follows the word.
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include(_next)?([^A-Za-z0-9_]|$)")
  if(NOT lines)
    continue()
  endif()
  foreach(l ${lines})
    set(why "")
    if(l MATCHES "^[ \t]*#[ \t]*include(_next)?[ \t]*(\"([^\"]*)\"|<([^>]*)>)")
      set(path "${CMAKE_MATCH_3}${CMAKE_MATCH_4}")
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        set(why "include by a path that climbs out of its folder")
      elseif(path MATCHES "^/")
        set(why "include by an absolute path")
      endif()
    else()
      set(why "include by a name that is not a literal path (a macro)")
    endif()
    if(why)
      file(RELATIVE_PATH rel ${ROOT} ${f})
      message("${rel}: ${why}: ${l}")
      math(EXPR refused "${refused} + 1")
    endif()
  endforeach()
endforeach()
if(refused GREATER 0)
  message(FATAL_ERROR "${refused} include(s) refused; include by the literal path from the source root")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
