# Helpers that give every library, program and test of ours the same settings.

# quarvel_library(NAME DIR [DEPS ...]): a static library of every .cpp below DIR.
function(quarvel_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;INCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_compile_options(${name} PRIVATE ${QUARVEL_WARNINGS})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# quarvel_program(NAME BASENAME MAIN [DEPS ...]): a program named BASENAME64 or
# BASENAME32 from one main source; the rest of its folder is a library.
function(quarvel_program target basename main)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT EXISTS ${main})
    return()
  endif()
  add_executable(${target} ${main})
  if(QUARVEL_M32)
    set(width 32)
  else()
    set(width 64)
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${basename}${width}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_compile_options(${target} PRIVATE ${QUARVEL_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
endfunction()
