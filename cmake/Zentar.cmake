# Shared helpers for the libraries: one static library per folder, one unit test
# executable from tests/*.cpp and one integration test executable from
# tests/integration/*.cpp.

# zentar_library(<name> [ROOMS <folder>...] [DEPS <targets>...])
# A library's sources and private headers live in src/ and its tests in tests/.
# With ROOMS they live instead in one folder per subsystem, each holding its
# sources, private headers, tests/ and tests/integration/; private headers are
# then reached as "<folder>/<header>" from another folder.
function(zentar_library name)
  cmake_parse_arguments(ARG "" "" "ROOMS;DEPS" ${ARGN})
  set(here ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_ROOMS)
    set(private ${here})
    set(srcs)
    set(unit)
    set(integ)
    foreach(room ${ARG_ROOMS})
      file(GLOB room_srcs CONFIGURE_DEPENDS ${here}/${room}/*.cpp)
      file(GLOB room_unit CONFIGURE_DEPENDS ${here}/${room}/tests/*.cpp)
      file(GLOB room_integ CONFIGURE_DEPENDS ${here}/${room}/tests/integration/*.cpp)
      list(APPEND srcs ${room_srcs})
      list(APPEND unit ${room_unit})
      list(APPEND integ ${room_integ})
    endforeach()
  else()
    set(private ${here}/src)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${here}/src/*.cpp)
    file(GLOB unit CONFIGURE_DEPENDS ${here}/tests/*.cpp)
    file(GLOB integ CONFIGURE_DEPENDS ${here}/tests/integration/*.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${here}/include PRIVATE ${private})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  # Tests also see the library's private headers: they check internal steps
  # directly.
  zentar_test_executable(${name}-tests unit "${unit}" ${private} ${name})
  zentar_test_executable(${name}-integration-tests integration "${integ}" ${private} ${name})
endfunction()

# zentar_test_executable(<target> <label> <sources> <private include dir> <targets to link>...)
# Nothing is made when there are no sources.
function(zentar_test_executable target label sources private)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARGN} zentar-test-support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE ZENTAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(${target} PRIVATE ${private})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
