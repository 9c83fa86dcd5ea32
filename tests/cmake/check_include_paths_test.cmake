# Each case is a tree of one unit, graph/kernels/unit.cpp (or the file named), holding one line:
# whether the include check refuses the tree, and when it does, that it names the file. A failing
# case fails the test with its line.
#   cmake -DCHECK=<check script> -DWORK=<scratch folder> -P check_include_paths_test.cmake

# file | line | refused (1) or passed (0)
set(cases
    "graph/kernels/unit.cpp|#include \"../store/graph_guard.h\"|1"
    "graph/kernels/unit.h|#include \"../../graph/store/graph_guard.h\"|1"
    "graph/kernels/unit.cpp|  #  include \"../store/graph_guard.h\"|1"
    "graph/kernels/unit.cpp|#include <../weave_store/graph/store/graph_guard.h>|1"
    "graph/kernels/unit.cpp|#include \"graph/kernels/../store/graph_guard.h\"|1"
    "graph/kernels/unit.cpp|#include \"..\"|1"
    "dezezaz/unit.pxi|#include \"../gnn/handler.h\"|1"
    "graph/kernels/unit.cpp|#include \"graph/store/graph_guard.h\"|0"
    "graph/kernels/unit.cpp|#include <vector>|0"
    "graph/kernels/unit.cpp|#include \"graph/kernels/a..b.h\"|0"
    "graph/kernels/unit.cpp|// #include \"../store/graph_guard.h\" (a comment)|0"
    "graph/kernels/unit.cpp|static const char* p = \"../store/graph_guard.h\"|0"
    "graph/kernels/unit.txt|#include \"../store/graph_guard.h\"|0")

set(failed 0)
set(n 0)
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 refused)
  math(EXPR n "${n} + 1")
  set(tree ${WORK}/case${n})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${file} "// a unit\n${line}\nint unit();\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DFOLDERS=graph,dezezaz -DSTAMP=${tree}/stamp -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(refused)
    if(rc EQUAL 0 OR EXISTS ${tree}/stamp)
      message("not refused: ${file}: ${line}")
      math(EXPR failed "${failed} + 1")
    elseif(NOT err MATCHES "${file}: include by a path that climbs out of its folder")
      message("refused without naming ${file}: ${err}")
      math(EXPR failed "${failed} + 1")
    endif()
  elseif(NOT rc EQUAL 0 OR NOT EXISTS ${tree}/stamp)
    message("refused: ${file}: ${line}\n${err}")
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failed GREATER 0)
  message(FATAL_ERROR "${failed} case(s) of the include check went wrong")
endif()
