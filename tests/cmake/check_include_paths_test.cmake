# Each case is a tree of one unit, graph/kernels/unit.cpp (or the file named), holding the case's
# lines: whether the include check refuses the tree, and when it does, that it names the file and
# the reason. A failing case fails the test with its lines.
#   cmake -DCHECK=<check script> -DWORK=<scratch folder> -P check_include_paths_test.cmake

# file | lines | passed (-) or the reason it is refused for
set(climbs "include by a path that climbs out of its folder")
set(absolute "include by an absolute path")
set(macro "include by a name that is not a literal path")
set(cases
    "graph/kernels/unit.cpp|#include \"../store/graph_guard.h\"|${climbs}"
    "graph/kernels/unit.h|#include \"../../graph/store/graph_guard.h\"|${climbs}"
    "graph/kernels/unit.cpp|  #  include \"../store/graph_guard.h\"|${climbs}"
    "graph/kernels/unit.cpp|#include <../weave_store/graph/store/graph_guard.h>|${climbs}"
    "graph/kernels/unit.cpp|#include \"graph/kernels/../store/graph_guard.h\"|${climbs}"
    "graph/kernels/unit.cpp|#include \"..\"|${climbs}"
    "graph/kernels/unit.cpp|#include_next \"../store/graph_guard.h\"|${climbs}"
    "dezezaz/unit.pxi|#include \"../gnn/handler.h\"|${climbs}"
    "graph/kernels/unit.cpp|#include \"/src/graph/store/graph_guard.h\"|${absolute}"
    "graph/kernels/unit.cpp|# include </build/areas/weave_store/graph/store/graph_guard.h>|${absolute}"
    "graph/kernels/unit.cpp|#define GUARD \"graph/store/graph_guard.h\"\n#include GUARD|${macro}"
    "graph/kernels/unit.cpp|#define AREA(h) <graph/store/h>\n#include AREA(graph_guard.h)|${macro}"
    "graph/kernels/unit.cpp|#include \\\n  \"../store/graph_guard.h\"|${macro}"
    "graph/kernels/unit.cpp|#include|${macro}"
    "graph/kernels/unit.cpp|#include \"graph/store/graph_guard.h\"|-"
    "graph/kernels/unit.cpp|#include <vector>|-"
    "graph/kernels/unit.cpp|#include \"graph/kernels/a..b.h\"|-"
    "graph/kernels/unit.cpp|#define INCLUDE_ALL 1\n#if INCLUDE_ALL\n#include <vector>\n#endif|-"
    "graph/kernels/unit.cpp|// #include \"../store/graph_guard.h\" (a comment)|-"
    "graph/kernels/unit.cpp|static const char* p = \"../store/graph_guard.h\"|-"
    "graph/kernels/unit.txt|#include \"../store/graph_guard.h\"|-")

set(failed 0)
set(n 0)
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 lines)
  list(GET parts 2 reason)
  math(EXPR n "${n} + 1")
  set(tree ${WORK}/case${n})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${file} "// a unit\n${lines}\nint unit();\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DFOLDERS=graph,dezezaz -DSTAMP=${tree}/stamp -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT reason STREQUAL "-")
    if(rc EQUAL 0 OR EXISTS ${tree}/stamp)
      message("not refused: ${file}: ${lines}")
      math(EXPR failed "${failed} + 1")
    else()
      string(FIND "${err}" "${file}: ${reason}" at)
      if(at EQUAL -1)
        message("refused without naming ${file} and \"${reason}\": ${err}")
        math(EXPR failed "${failed} + 1")
      endif()
    endif()
  elseif(NOT rc EQUAL 0 OR NOT EXISTS ${tree}/stamp)
    message("refused: ${file}: ${lines}\n${err}")
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failed GREATER 0)
  message(FATAL_ERROR "${failed} case(s) of the include check went wrong")
endif()
