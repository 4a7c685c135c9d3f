# GoogleTest is built from Debian's sources in every tree, so the 32-bit tree
# gets a 32-bit copy without multiarch test packages.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Every test gets a time limit, so a hang fails instead of stalling CI.
set(QUARVEL_TEST_TIMEOUT 120)
set(QUARVEL_PROGRAMS quarveltool quarvelserver)

# quarvel_test(NAME DIR [THREADS] [TIMEOUT SECONDS] [DEPS ...] [SOURCES ...]
# [EXCLUDE ...]): one GoogleTest binary of every *_test.cpp below DIR (less
# EXCLUDE), or of the given SOURCES alone. THREADS labels its tests "threads":
# they run in the ThreadSanitizer tree as well. TIMEOUT replaces the usual
# limit of each test (slow process tests).
function(quarvel_test name dir)
  cmake_parse_arguments(ARG "THREADS" "TIMEOUT" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    foreach(excluded ${ARG_EXCLUDE})
      list(REMOVE_ITEM sources ${excluded})
    endforeach()
  endif()
  if(NOT sources)
    message(FATAL_ERROR "quarvel_test(${name}): no tests below ${dir}")
  endif()
  quarvel_require_targets("quarvel_test(${name})" ${ARG_DEPS})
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
  set(properties TIMEOUT ${QUARVEL_TEST_TIMEOUT})
  if(ARG_TIMEOUT)
    set(properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_THREADS)
    list(APPEND properties LABELS threads)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
