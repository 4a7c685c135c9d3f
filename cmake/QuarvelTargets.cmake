# Helpers that give every library, program and test of ours the same settings.
# Every header of ours is included from src/: "foundation/util/...",
# "classifier/...", "platform/net/...", "server/...", "corpustool/...".

# Fails the configure step when a target we depend on does not exist: a typo
# in a dependency must never drop a program or a test without a word.
function(quarvel_require_targets who)
  foreach(dep ${ARGN})
    if(NOT TARGET ${dep} AND NOT dep MATCHES "^-|^/|^\\$<")
      message(FATAL_ERROR "${who}: the dependency '${dep}' is not a target")
    endif()
  endforeach()
endfunction()

# quarvel_parse_arguments(WHO OPTIONS ONE_VALUE MULTI_VALUE ARGS...): what
# cmake_parse_arguments(ARG ...) does in the caller's scope, and a configure
# error naming WHO and the arguments when any of ARGS is none of the given
# keywords' (a misspelt or unknown keyword must never be dropped without a
# word).
macro(quarvel_parse_arguments who options one_value multi_value)
  cmake_parse_arguments(ARG "${options}" "${one_value}" "${multi_value}" ${ARGN})
  if(DEFINED ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${who}: unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
endmacro()

# quarvel_library(NAME DIR [DEPS ...]): a static library of every .cpp below DIR
# except main.cpp.
function(quarvel_library name dir)
  quarvel_parse_arguments("quarvel_library(${name})" "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    message(FATAL_ERROR "quarvel_library(${name}): no sources below ${dir}")
  endif()
  quarvel_require_targets("quarvel_library(${name})" ${ARG_DEPS})
  add_library(${name} STATIC ${sources})
  target_compile_options(${name} PRIVATE ${QUARVEL_WARNINGS})
  target_include_directories(${name} PUBLIC ${QUARVEL_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# quarvel_program(NAME BASENAME MAIN [DEPS ...]): a program named BASENAME64 or
# BASENAME32 from one main source; the rest of its folder is a library.
function(quarvel_program target basename main)
  quarvel_parse_arguments("quarvel_program(${target})" "" "" "DEPS" ${ARGN})
  if(NOT EXISTS ${main})
    message(FATAL_ERROR "quarvel_program(${target}): ${main} does not exist")
  endif()
  quarvel_require_targets("quarvel_program(${target})" ${ARG_DEPS})
  add_executable(${target} ${main})
  if(QUARVEL_M32)
    set(width 32)
  else()
    set(width 64)
  endif()
  # ENABLE_EXPORTS (-rdynamic): crash dumps name the program's functions.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${basename}${width}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    ENABLE_EXPORTS ON)
  target_compile_options(${target} PRIVATE ${QUARVEL_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
endfunction()
