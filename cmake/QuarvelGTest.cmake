# GoogleTest is built from Debian's sources in every tree, so the 32-bit tree
# gets a 32-bit copy without multiarch test packages.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Every test gets a time limit, so a hang fails instead of stalling CI.
set(QUARVEL_TEST_TIMEOUT 120)
set(QUARVEL_PROGRAMS quarveltool quarvelserver)

# quarvel_test(NAME DIR [DEPS ...]): one GoogleTest binary of every *_test.cpp below DIR.
function(quarvel_test name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  foreach(dep ${ARG_DEPS})
    if(NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${QUARVEL_WARNINGS})
  target_include_directories(${name} PRIVATE ${QUARVEL_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUARVEL_TEST_DATA_DIR="${QUARVEL_SOURCE_DIR}/tests/data"
    QUARVEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  # Process tests run the programs, so they must be built first.
  foreach(program ${QUARVEL_PROGRAMS})
    if(TARGET ${program})
      add_dependencies(${name} ${program})
    endif()
  endforeach()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${QUARVEL_TEST_TIMEOUT})
endfunction()
