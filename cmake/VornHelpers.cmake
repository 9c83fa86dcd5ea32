# Shared compile settings and the helpers the subdirectories use.

# vorn_sanitize carries only the sanitizer flags of a SAN or TSAN build; vorn_options adds our
# warnings. Code we do not own (generated code) links vorn_sanitize alone.
add_library(vorn_sanitize INTERFACE)
if(VORN_SANITIZE)
  # A target with VORN_NO_ENUM_CHECK set leaves the enum check out (after the flags that turn it on).
  target_compile_options(vorn_sanitize INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined
                         $<$<BOOL:$<TARGET_PROPERTY:VORN_NO_ENUM_CHECK>>:-fno-sanitize=enum>)
  target_link_options(vorn_sanitize INTERFACE -fsanitize=address,undefined)
endif()
if(VORN_TSAN)
  target_compile_options(vorn_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vorn_sanitize INTERFACE -fsanitize=thread)
endif()

add_library(vorn_options INTERFACE)
target_link_libraries(vorn_options INTERFACE vorn_sanitize)
target_compile_options(vorn_options INTERFACE -Wall -Wextra)
if(VORN_WERROR)
  target_compile_options(vorn_options INTERFACE -Werror)
endif()
if(VORN_SANITIZE)
  # GCC's flow analysis under the sanitizers reports false maybe-uninitialized warnings inside
  # libstdc++ (std::regex, std::function); they are not ours to fix.
  target_compile_options(vorn_options INTERFACE -Wno-maybe-uninitialized)
endif()

# VORN_TEST_PROPERTIES: the ctest properties every test runs with, as name/value pairs (each value
# one word, since a list would not survive gtest_discover_tests). A SAN build adds the
# UndefinedBehaviorSanitizer suppressions of third-party header code (see the file) and stack traces
# in its reports; child processes the tests start inherit both.
set(VORN_TEST_PROPERTIES ENVIRONMENT "VORN_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
if(VORN_SANITIZE)
  list(APPEND VORN_TEST_PROPERTIES ENVIRONMENT_MODIFICATION
       "UBSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/cmake/tbb_ubsan_suppressions.txt:print_stacktrace=1")
endif()
# A TSAN build adds the ThreadSanitizer suppressions of the uninstrumented oneTBB and RocksDB
# libraries (see the file).
if(VORN_TSAN)
  list(APPEND VORN_TEST_PROPERTIES ENVIRONMENT_MODIFICATION
       "TSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan_suppressions.txt")
endif()

# Linking the shared libraries with no undefined symbols is how a call out of a library into one it
# does not link (libbedrock into libweave) fails to link; it says nothing about calls between the
# object libraries linked into one shared library. Clang leaves the sanitizer runtimes out of shared libraries (the program brings them), so
# sanitized clang builds (make fuzz) skip the check.
set(VORN_NO_UNDEFINED ON)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (VORN_SANITIZE OR VORN_TSAN OR CMAKE_CXX_FLAGS MATCHES "-fsanitize"))
  set(VORN_NO_UNDEFINED OFF)
endif()

# vorn_area_root(<target> <INTERFACE|PUBLIC|PRIVATE> <folder>...): the include root of one area.
# Every file includes by its path from the source root ("graph/config/src/config_tables.h"), but no
# area gets the source root itself: it gets a root of its own, <build>/areas/<target>, holding links
# to just its folders, and sees the areas below it through their targets. A header of an area above
# is then not on its include path at all, and including it fails to compile.
function(vorn_area_root target scope)
  set(root ${CMAKE_BINARY_DIR}/areas/${target})
  foreach(folder ${ARGN})
    set(link ${root}/${folder})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(REMOVE ${link})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# vorn_header_check(<name> <target> <root> <folder>...): compiles every header of the folders (below
# <root>, a folder of the source tree that the headers are included from) on its own, with nothing
# on the include path but what <target> gives. A header-only layer is never built by itself, so
# this is how an include of a layer above it (or a header that does not stand alone) fails the
# build.
function(vorn_header_check name target root)
  set(headers)
  foreach(folder ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${root} ${CMAKE_SOURCE_DIR}/${root}/${folder}/*.h)
    list(APPEND headers ${found})
  endforeach()
  vorn_check_sources(srcs ${name} ${headers})
  add_library(${name} OBJECT ${srcs})
  target_link_libraries(${name} PRIVATE ${target} vorn_options)
endfunction()

# vorn_write_if_changed(<path> <text>): writes the file only when its text differs, so that what is
# generated at configure time keeps its time stamp and a reconfigure rebuilds nothing.
function(vorn_write_if_changed path text)
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()

# vorn_check_sources(<out-var> <name> <header>...): one unit per header, <build>/areas/checks/<name>/
# <header as an identifier>.cpp, that includes just the header as written (rewritten only when its
# text changes, so a reconfigure rebuilds nothing).
function(vorn_check_sources out name)
  set(dir ${CMAKE_BINARY_DIR}/areas/checks/${name})
  set(srcs)
  foreach(h ${ARGN})
    string(MAKE_C_IDENTIFIER ${h} id)
    set(src ${dir}/${id}.cpp)
    vorn_write_if_changed(${src} "#include \"${h}\"\n")
    list(APPEND srcs ${src})
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# vorn_library_options(<target>): how the parts of libbedrock and libweave are built. Symbols are
# hidden unless a declaration is marked BEDROCK_API or WEAVE_API (bedrock/records/visibility.h), and
# a shared library must resolve every symbol it uses from itself or from what it links.
function(vorn_library_options target)
  set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                              VISIBILITY_INLINES_HIDDEN ON)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" AND VORN_NO_UNDEFINED)
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
  endif()
endfunction()

# vorn_glob_sources(<out-var> <dir>...): every .cpp/.cc under the given directories.
function(vorn_glob_sources out)
  set(all)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# vorn_unity(<target> <batch>): compiles the target's units <batch> at a time as one unit each (a
# unity build), so the headers and the templates they share are parsed and instantiated once per
# batch instead of once per file. Off with -DVORN_UNITY=OFF, which builds every file on its own (to
# debug one unit, or to check that each file includes what it uses: a batch can hide a missing
# include). A file that cannot share a unit is listed in VORN_UNITY_ALONE (a path from the source
# root) and is built on its own. Names local to a file (anonymous namespaces, file-local constants)
# must therefore be unique within its target.
set(VORN_UNITY_ALONE)
function(vorn_unity target batch)
  if(NOT VORN_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # GCC's -Wsubobject-linkage flags a type with linkage that holds an anonymous-namespace type when
  # the two are not in the main file, which is meant to catch it in a header; in a batch no file is
  # the main file, so it would flag sound code. A build with -DVORN_UNITY=OFF still checks it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(f ${VORN_UNITY_ALONE})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${f} TARGET_DIRECTORY ${target} PROPERTIES
                                SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# vorn_add_test_dir(<name> LIBS <libs...>): one gtest executable from every *_test.cpp in the
# calling directory (plus any helper .cpp listed in EXTRA), registered with ctest per test case.
function(vorn_add_test_dir name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXTRA;LINK_OPTIONS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${ARG_EXTRA})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vorn_tests GTest::gtest GTest::gtest_main GTest::gmock
                        vorn_options)
  # A test unit is mostly googletest's generated code and spends its time in the library, which keeps
  # the build type's flags: the units themselves build at -O1 with line tables only (-g1 still gives
  # every failure location and sanitizer stack trace), at about half the compile time of -O2 -g.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1> $<$<CONFIG:Release>:-O1>)
  # The group's units are compiled VORN_UNITY_BATCH at a time, as one unit each (a unity build), so
  # googletest's and our templates are instantiated once per batch instead of once per file. A test
  # file therefore keeps its own names in a namespace named after the file (vorn::test::reads_test),
  # so that they cannot meet another file's. -DVORN_UNITY=OFF builds every file on its own (to debug
  # a single test unit).
  vorn_unity(${name} ${VORN_UNITY_BATCH})
  if(ARG_LINK_OPTIONS)
    target_link_options(${name} PRIVATE ${ARG_LINK_OPTIONS})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${VORN_TEST_PROPERTIES})
endfunction()

# vorn_area(<name> ROOT <folder or file>... [SOURCES <glob>...] BELOW <target>... [PRIVATE <target>...]
#           [DEPENDS <target>...]):
# one area of a library: an object library of the units its SOURCES globs match (an interface
# library when there are none), compiled with its own include root (vorn_area_root over ROOT) and
# those of the areas BELOW it. Every header under ROOT is also run through the preprocessor on its
# own with just that path (vorn_include_check), so a header that no unit of its own area includes
# cannot reach up either. DEPENDS: targets that must be built first (generated headers). A library
# links the object libraries of its areas.
function(vorn_area name)
  cmake_parse_arguments(A "" "" "ROOT;SOURCES;BELOW;PRIVATE;DEPENDS" ${ARGN})
  vorn_register_area(${name} ${A_BELOW})
  set(srcs)
  foreach(g ${A_SOURCES})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${g})
    list(APPEND srcs ${found})
  endforeach()
  if(srcs)
    add_library(${name} OBJECT ${srcs})
    vorn_area_root(${name} PUBLIC ${A_ROOT})
    vorn_library_options(${name})
    vorn_unity(${name} ${VORN_UNITY_LIBRARY_BATCH})
    target_link_libraries(${name} PUBLIC ${A_BELOW} PRIVATE vorn_options ${A_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    vorn_area_root(${name} INTERFACE ${A_ROOT})
    target_link_libraries(${name} INTERFACE ${A_BELOW})
  endif()
  set(headers)
  foreach(r ${A_ROOT})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${r})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${r}/*.h)
      list(APPEND headers ${found})
    elseif(r MATCHES "\\.h$")
      list(APPEND headers ${r})
    endif()
  endforeach()
  if(headers)
    vorn_include_check(${name}_includes ${name} ${A_PRIVATE} HEADERS ${headers})
    if(A_DEPENDS)
      add_dependencies(${name}_includes ${A_DEPENDS})
    endif()
  endif()
  if(srcs AND A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
endfunction()

# vorn_register_area(<target> <target below>...): records one area of libweave and the targets
# directly below it for the area call check (vorn_area_call_check). vorn_area records its areas;
# a library whose own units form an area (the GNN handler in libweave) is recorded by hand.
function(vorn_register_area target)
  set_property(GLOBAL APPEND PROPERTY VORN_AREAS ${target})
  set_property(GLOBAL PROPERTY VORN_AREA_BELOW_${target} ${ARGN})
endfunction()

# vorn_area_call_check(<allowed list>): the target area_calls (in the default target), which reads the
# recorded areas' objects with nm and fails when an area uses a symbol that only an area above it
# (or beside it) defines, unless the allowed list (a file of the source tree) holds that reference
# (cmake/check_area_calls.py says how). A target below an area that is not an area itself (a group
# of usage requirements) stands for the areas it links. The areas and their objects are written to
# <build>/area_calls.txt.
function(vorn_area_call_check allowed)
  get_property(areas GLOBAL PROPERTY VORN_AREAS)
  set(text "")
  set(objects)
  foreach(a ${areas})
    get_property(below GLOBAL PROPERTY VORN_AREA_BELOW_${a})
    set(direct)
    foreach(b ${below})
      if(b IN_LIST areas)
        list(APPEND direct ${b})
      elseif(TARGET ${b})
        get_target_property(links ${b} INTERFACE_LINK_LIBRARIES)
        foreach(l ${links})
          if(l IN_LIST areas)
            list(APPEND direct ${l})
          endif()
        endforeach()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES direct)
    string(REPLACE ";" "," direct "${direct}")
    get_target_property(type ${a} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      string(APPEND text "${a}|${direct}|\n")
    else()
      # The objects only (a target's precompiled header is listed among them).
      set(objs "$<FILTER:$<TARGET_OBJECTS:${a}>,INCLUDE,\\.o$>")
      string(APPEND text "${a}|${direct}|${objs}\n")
      list(APPEND objects "${objs}")
    endif()
  endforeach()
  set(list_file ${CMAKE_BINARY_DIR}/area_calls.txt)
  file(GENERATE OUTPUT ${list_file} CONTENT "${text}")
  find_program(VORN_CXXFILT NAMES c++filt llvm-cxxfilt REQUIRED)
  set(script ${CMAKE_SOURCE_DIR}/cmake/check_area_calls.py)
  set(stamp ${CMAKE_BINARY_DIR}/area_calls.stamp)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND /usr/bin/python3 ${script} ${list_file} ${allowed} --nm ${CMAKE_NM}
                             --cxxfilt ${VORN_CXXFILT} --stamp ${stamp}
                     DEPENDS ${objects} ${list_file} ${allowed} ${script}
                     COMMENT "Checking calls between the areas of libweave" VERBATIM)
  add_custom_target(area_calls ALL DEPENDS ${stamp})
endfunction()

# vorn_thread_safety_check(<target> <source>...): compiles the sources with clang's thread-safety
# analysis (bedrock/locks.h says what it checks), with the include path and definitions of
# <target>, and fails the build on any finding. The sources are read as one unit, as a unity batch
# of the target would read them, so the headers they share are parsed once; only the parser and the
# analysis run (-fsyntax-only), nothing is generated. The unit is checked again whenever a source
# or a header it includes changes. The target thread_safety (in the default target) runs every
# check; the flags of a target's check are written to <build>/thread_safety/<target>.rsp, with which
# the check's table test (tests/cmake) compiles its cases. Without clang++ the check only says that
# it was skipped (scripts/install-deps installs clang).
find_program(VORN_CLANGXX NAMES clang++ clang++-14)
set(VORN_THREAD_SAFETY_FLAGS -fsyntax-only -Wno-everything -Wthread-safety -Wthread-safety-beta -Werror)
if(VORN_CLANGXX)
  add_custom_target(thread_safety ALL)
else()
  set(skipped "thread-safety check skipped: no clang++ (scripts/install-deps installs clang)")
  message(STATUS ${skipped})
  add_custom_target(thread_safety ALL COMMAND ${CMAKE_COMMAND} -E echo ${skipped} VERBATIM)
endif()
function(vorn_thread_safety_check target)
  if(NOT VORN_CLANGXX)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/thread_safety)
  set(rsp ${dir}/${target}.rsp)
  set(inc "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(defs "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  file(GENERATE OUTPUT ${rsp} CONTENT "-std=c++${CMAKE_CXX_STANDARD}
$<$<BOOL:${inc}>:-I$<JOIN:${inc},\n-I>>
$<$<BOOL:${defs}>:-D$<JOIN:${defs},\n-D>>
")
  # The unit (rewritten only when its text changes, so a reconfigure checks nothing again).
  set(unit ${dir}/${target}.cpp)
  set(text "")
  set(sources)
  foreach(src ${ARGN})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_SOURCE_DIR}/${src})
    endif()
    string(APPEND text "#include \"${src}\"\n")
    list(APPEND sources ${src})
  endforeach()
  vorn_write_if_changed(${unit} "${text}")
  set(stamp ${dir}/${target}.stamp)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${VORN_CLANGXX} @${rsp} ${VORN_THREAD_SAFETY_FLAGS} -MD -MF ${stamp}.d -MT ${stamp} ${unit}
                     COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${unit} ${sources} ${rsp}
                     DEPFILE ${stamp}.d
                     COMMENT "Checking the locks of ${target}" VERBATIM)
  add_custom_target(thread_safety_${target} DEPENDS ${stamp})
  # The target's generated headers exist before its sources are parsed.
  add_dependencies(thread_safety_${target} ${target})
  add_dependencies(thread_safety thread_safety_${target})
endfunction()

# vorn_include_check(<name> <target>... HEADERS <header>...): runs each header (a path from the
# source root) through the preprocessor alone, with the include path the targets give. Only the
# preprocessor runs (the output is text, never linked): what it checks is that every include of
# the header is on that path, which is cheap next to compiling it.
function(vorn_include_check name)
  cmake_parse_arguments(A "" "" "HEADERS" ${ARGN})
  vorn_check_sources(srcs ${name} ${A_HEADERS})
  add_library(${name} OBJECT ${srcs})
  target_link_libraries(${name} PRIVATE ${A_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -E)
endfunction()

# The precompiled headers: standard and oneTBB headers only (never one of ours, so that a change of
# ours never rebuilds them, and their text is the same in every checkout). A unit includes what it
# uses all the same; with -DVORN_PCH=OFF it builds without them.
set(VORN_PCH_LIBRARY <algorithm> <atomic> <functional> <map> <memory> <set> <string> <unordered_map> <vector>
    <oneapi/tbb/blocked_range.h> <oneapi/tbb/concurrent_unordered_map.h> <oneapi/tbb/concurrent_vector.h>
    <oneapi/tbb/enumerable_thread_specific.h> <oneapi/tbb/parallel_for.h>)

# vorn_pch(<target> <header>...) or vorn_pch(<target> REUSE_FROM <other>): precompiles the headers for
# the target's units, or reuses the precompiled headers of another target built with the same flags.
function(vorn_pch target)
  if(NOT VORN_PCH)
    return()
  endif()
  if(ARGV1 STREQUAL "REUSE_FROM")
    target_precompile_headers(${target} REUSE_FROM ${ARGV2})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# vorn_fuzz_target_deps(<target> <fuzz target name>): what one fuzz target's source needs besides
# libweave and libbedrock, for the libFuzzer executable (fuzz/) and its replay test (tests/fuzz/).
function(vorn_fuzz_target_deps target name)
  target_link_libraries(${target} PRIVATE weave bedrock vorn_options)
  # The RPC targets decode arbitrary wire type bytes through Thrift's headers (see the ignore list).
  # GCC has no ignore list, and its enum check cannot be suppressed at run time (it aborts after a
  # suppressed report all the same), so a GCC SAN build leaves the enum check out of these targets.
  if(name MATCHES "^fuzz_(rpc_types|oplog_processor|oplog_replies)$" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fsanitize-ignorelist=${VORN_THRIFT_UBSAN_IGNORE})
  elseif(name MATCHES "^fuzz_(rpc_types|oplog_processor|oplog_replies)$")
    set_target_properties(${target} PROPERTIES VORN_NO_ENUM_CHECK ON)
  endif()
  # Targets that build their graphs over the tests' in-memory storage (tests/support).
  if(name MATCHES "^fuzz_(condition_parser|rpc_types)$")
    vorn_area_root(${target} PRIVATE tests/support)
  endif()
  # The memory-image target checks the store's image reader against its own reading of the format.
  if(name STREQUAL "fuzz_memory_image")
    target_link_libraries(${target} PRIVATE bedrock_internals)
  endif()
endfunction()
