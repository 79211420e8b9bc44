# Helpers shared by the terminal's CMake files.
#
# Install destinations are relative to drive C: of a simulated terminal, so that
# `cmake --install build/win --prefix <terminal>/drive_c` lays the programs out as
# on the terminal: stand-in libraries in \Windows, each program in its own folder.

set(TERMINAL_WINDOWS_DIR windows)            # \Windows (Wine's own folder of that name)
set(TERMINAL_PROGRAMS_DIR "Program Files")   # \Program Files\<program>

# terminal_dll(<name> SOURCES ... [DEF file] [LIBS ...])
# A stand-in library, named exactly <name>.dll, installed into \Windows.
function(terminal_dll name)
  cmake_parse_arguments(A "" "DEF" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES} ${A_DEF})
  set_target_properties(${name} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${TERMINAL_WINDOWS_DIR} COMPONENT terminal)
endfunction()

# terminal_program(<name> SOURCES ... [LIBS ...] [GUI])
# A program of the terminal, installed as \Program Files\<name>\<name>.exe.
function(terminal_program name)
  cmake_parse_arguments(A "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_GUI)
    target_link_options(${name} PRIVATE -mwindows)
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION "${TERMINAL_PROGRAMS_DIR}/${name}" COMPONENT terminal)
endfunction()

# Resource scripts: windres runs the C preprocessor, which writes what the script
# included (resource.h, the layout headers, the .rc files it pulls in) into the depfile
# Ninja reads, so that a changed header rebuilds every resource that uses it.
set(CMAKE_DEPFILE_FLAGS_RC
  "--preprocessor-arg=-MD --preprocessor-arg=-MT --preprocessor-arg=<OBJECT> --preprocessor-arg=-MF --preprocessor-arg=<DEP_FILE>")

# terminal_test_code(<target>)
# How test sources compile: without debug information, with -Og, and with the test
# headers (windows.h, GoogleTest, GoogleMock) precompiled once for all of them
# (terminal_test_headers). The optimiser and the debug information made up about half
# of compiling a test source at -O2 -g, the headers most of the rest. -O0 compiles a
# little faster still, but leaves every inline function of GoogleTest and the standard
# library out of line, ten times the sections, and the linker then takes four times as
# long. No test run under Wine reads debug information, and the code under test keeps
# the tree's own flags.
function(terminal_test_code target)
  target_compile_options(${target} PRIVATE ${TERMINAL_TEST_FLAGS})
  target_precompile_headers(${target} REUSE_FROM termsim_testpch)
endfunction()
set(TERMINAL_TEST_FLAGS -g0 -Og)

# terminal_harness_code(<target>...)
# The simulator's own terminal-side code that the tests, the demo and the tools drive
# the programs with (not the programs, the stand-ins or the benchmarks): compiled as the
# tests are, for the same reasons.
function(terminal_harness_code)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${TERMINAL_TEST_FLAGS})
    target_precompile_headers(${target} REUSE_FROM termsim_harnesspch)
  endforeach()
endfunction()

# The owners of the test programs' and the harness's precompiled headers. winsock2.h
# comes before windows.h, as every source that uses it must have it.
function(terminal_test_headers)
  add_library(termsim_testpch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/TestHeaders.cpp)
  target_link_libraries(termsim_testpch PRIVATE gtest gmock)
  target_compile_options(termsim_testpch PRIVATE ${TERMINAL_TEST_FLAGS})
  target_precompile_headers(termsim_testpch PRIVATE
    <winsock2.h> <windows.h> <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)
  add_library(termsim_harnesspch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/TestHeaders.cpp)
  target_compile_options(termsim_harnesspch PRIVATE ${TERMINAL_TEST_FLAGS})
  target_precompile_headers(termsim_harnesspch PRIVATE <winsock2.h> <windows.h> <string> <vector>)
endfunction()

# terminal_gtest(<name> SOURCES ... [LIBS ...] [TERMINAL] [<run options>])
# A GoogleTest program run under Wine, and its ctest entry of the same name. Every entry
# takes a test terminal of the pool for as long as it runs (ctest resource "terminal",
# which sim/wine-exec turns into the terminal's prefix): its own registry, files, named
# objects and Wine session, so entries run side by side and none sees another's state or
# screen size. TERMINAL says that the test uses the terminal's own state (its registry
# keys, fixed files, named objects); with a terminal per entry that needs no lock.
#
# Run options, for this entry and those of terminal_gtest_run:
#   SCREEN WxH        the test desktop's screen (TERMSIM_TEST_SCREEN; default 240x320)
#   FILTER pattern    --gtest_filter (a filter that matches no test fails the entry)
#   TIMEOUT s         default 120
#   ENVIRONMENT ...   more NAME=value pairs
#   LABELS ...        more labels beside "terminal"
#   PROPERTIES ...    more ctest properties as name value pairs (FIXTURES_REQUIRED x)
set(TERMINAL_GTEST_RUN_ONE SCREEN FILTER TIMEOUT)
set(TERMINAL_GTEST_RUN_MANY ENVIRONMENT LABELS PROPERTIES)
function(terminal_gtest name)
  cmake_parse_arguments(A "TERMINAL" "${TERMINAL_GTEST_RUN_ONE}" "SOURCES;LIBS;${TERMINAL_GTEST_RUN_MANY}" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "terminal_gtest(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE termsim_testmain ${A_LIBS})
  terminal_test_code(${name})
  set(run)
  foreach(key ${TERMINAL_GTEST_RUN_ONE} ${TERMINAL_GTEST_RUN_MANY})
    if(DEFINED A_${key})
      list(APPEND run ${key} ${A_${key}})
    endif()
  endforeach()
  terminal_gtest_run(${name} PROGRAM ${name} ${run})
endfunction()

# terminal_gtest_run(<name> PROGRAM <test program> [<run options>])
# Another ctest entry of a test program built by terminal_gtest: another screen, locale or
# filter. The program's desktop and journal are named after the entry (TERMSIM_TEST_NAME),
# so one program serves every screen size.
function(terminal_gtest_run name)
  cmake_parse_arguments(A "" "PROGRAM;${TERMINAL_GTEST_RUN_ONE}" "${TERMINAL_GTEST_RUN_MANY}" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "terminal_gtest_run(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT A_PROGRAM)
    message(FATAL_ERROR "terminal_gtest_run(${name}): PROGRAM missing")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(args)
  if(A_FILTER)
    list(APPEND args "--gtest_filter=${A_FILTER}")
  endif()
  set(env "TERMSIM_TEST_NAME=${name}")
  if(A_SCREEN)
    list(APPEND env "TERMSIM_TEST_SCREEN=${A_SCREEN}")
  endif()
  list(APPEND env ${A_ENVIRONMENT})
  add_test(NAME ${name} COMMAND ${A_PROGRAM} ${args})
  set(labels terminal ${A_LABELS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}"
    RESOURCE_GROUPS terminal:1 ENVIRONMENT "${env}" ${A_PROPERTIES})
endfunction()

# The Win32 headers, precompiled once for the rest of the tree: the programs, the
# stand-ins, the benchmarks. Parsing windows.h took about two seconds of every source,
# more than many of the sources themselves. Every C++ target that has no precompiled
# headers of its own reuses these (terminal_reuse_headers, run when the whole tree is
# configured), so a new target needs nothing for it. Sources include windows.h as ever;
# it is there already.
function(terminal_win32_headers)
  add_library(termsim_win32pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/Win32Headers.cpp)
  target_precompile_headers(termsim_win32pch PRIVATE <winsock2.h> <windows.h>)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL terminal_reuse_headers ${PROJECT_SOURCE_DIR})
endfunction()

function(terminal_reuse_headers dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target MATCHES "^termsim_(win32|test|harness)pch$")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(sources ${target} SOURCES)
    if(NOT own AND NOT reused AND sources MATCHES "\\.cpp")
      target_precompile_headers(${target} REUSE_FROM termsim_win32pch)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    # GoogleTest has flags of its own (see terminal_test_code).
    if(NOT sub MATCHES "/googletest$")
      terminal_reuse_headers(${sub})
    endif()
  endforeach()
endfunction()
