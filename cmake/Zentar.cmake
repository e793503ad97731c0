# Shared helpers for the libraries: one static library per folder, one unit test
# executable from tests/*.cpp and one integration test executable from
# tests/integration/*.cpp.

# zentar_library(<name> [DEPS <targets>...])
function(zentar_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zentar_tests(${name} ${name})
endfunction()

# zentar_tests(<name> <targets to link>...)
# Tests also see the library's private headers in src/: they check internal
# steps directly.
function(zentar_tests name)
  set(links ${ARGN})
  file(GLOB unit CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(unit)
    add_executable(${name}-tests ${unit})
    target_link_libraries(${name}-tests PRIVATE ${links} zentar-test-support GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}-tests PRIVATE ZENTAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    gtest_discover_tests(${name}-tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  endif()
  file(GLOB integ CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/integration/*.cpp)
  if(integ)
    add_executable(${name}-integration-tests ${integ})
    target_link_libraries(${name}-integration-tests PRIVATE ${links} zentar-test-support GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}-integration-tests PRIVATE ZENTAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_include_directories(${name}-integration-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    gtest_discover_tests(${name}-integration-tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS integration DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
