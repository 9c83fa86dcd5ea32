# Shared compile settings and the helpers the subdirectories use.

# vorn_sanitize carries only the sanitizer flags of a SAN or TSAN build; vorn_options adds our
# warnings. Code we do not own (generated code) links vorn_sanitize alone.
add_library(vorn_sanitize INTERFACE)
if(VORN_SANITIZE)
  target_compile_options(vorn_sanitize INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(vorn_sanitize INTERFACE -fsanitize=address,undefined)
endif()
if(VORN_TSAN)
  target_compile_options(vorn_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vorn_sanitize INTERFACE -fsanitize=thread)
endif()

add_library(vorn_options INTERFACE)
target_link_libraries(vorn_options INTERFACE vorn_sanitize)
target_compile_options(vorn_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(VORN_SANITIZE)
  # GCC's flow analysis under the sanitizers reports false maybe-uninitialized warnings inside
  # libstdc++ (std::regex, std::function); they are not ours to fix.
  target_compile_options(vorn_options INTERFACE -Wno-maybe-uninitialized)
endif()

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

# vorn_add_test_dir(<name> LIBS <libs...>): one gtest executable from every *_test.cpp in the
# calling directory (plus any helper .cpp listed in EXTRA), registered with ctest per test case.
function(vorn_add_test_dir name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXTRA;LINK_OPTIONS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${ARG_EXTRA})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock vorn_options)
  if(ARG_LINK_OPTIONS)
    target_link_options(${name} PRIVATE ${ARG_LINK_OPTIONS})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VORN_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()
