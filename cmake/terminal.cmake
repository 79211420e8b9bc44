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

# terminal_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [TERMINAL])
# A GoogleTest program run under Wine on the test terminal. TERMINAL marks tests that
# touch the terminal's shared state (registry, files, named objects): those never run
# at the same time as each other.
function(terminal_gtest name)
  cmake_parse_arguments(A "TERMINAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE termsim_testmain ${A_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS terminal)
  if(A_TERMINAL)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK terminal_state)
  endif()
endfunction()
