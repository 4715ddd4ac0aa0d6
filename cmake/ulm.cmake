# Build helpers shared by every folder: shared libraries with an exact export
# list, programs, and GoogleTest executables registered with CTest.

# Version of the libraries' binary interface: the soname is lib<name>.so.1.
# Raise ULM_LIBRARY_SOVERSION whenever an export changes incompatibly (its
# signature, or a record layout declared in a public header).
set(ULM_LIBRARY_SOVERSION 1)
set(ULM_LIBRARY_VERSION 1.0.0)

# ulm_add_shared_library(<name> SOURCES ... EXPORTS ... [LINK ...])
# Builds lib<name>.so (soname lib<name>.so.1) whose dynamic symbol table holds
# exactly EXPORTS (a linker version script hides everything else) and
# registers a CTest check of that list with nm -D.
function(ulm_add_shared_library name)
  cmake_parse_arguments(A "" "" "SOURCES;EXPORTS;LINK" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  list(JOIN A_EXPORTS ";\n    " syms)
  file(WRITE ${map} "{\n  global:\n    ${syms};\n  local: *;\n};\n")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map}" "LINKER:--no-undefined")
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map}
    VERSION ${ULM_LIBRARY_VERSION} SOVERSION ${ULM_LIBRARY_SOVERSION})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(A_LINK)
    target_link_libraries(${name} PRIVATE ${A_LINK})
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  if(ULM_BUILD_TESTS)
    list(JOIN A_EXPORTS "," expected)
    add_test(NAME ${name}.exports
      COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${name}> "-DEXPECTED=${expected}"
              -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
  endif()
endfunction()

# ulm_add_program(<name> SOURCES ... [LINK ...])
function(ulm_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_LINK)
    target_link_libraries(${name} PRIVATE ${A_LINK})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# ulm_add_gtest(<name> SOURCES ... [LINK ...] [LABELS ...] [TIMEOUT s]
#               [SLOW Suite.Case ...] [PROPERTIES prop value ...])
# PROPERTIES are further CTest properties of every case (for example
# FIXTURES_REQUIRED postgres). SLOW names the cases that wait out a default
# delay of the product (a minute and more): they carry the label "slow"
# instead of LABELS, so that "ctest -LE slow" leaves them out.
# One test executable; every TEST becomes its own CTest case (its own process,
# so environment changes of one case never reach another).
function(ulm_add_gtest name)
  if(NOT ULM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LINK;LABELS;SLOW;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  target_link_libraries(${name} PRIVATE ulm_testsupport GTest::gtest GTest::gtest_main ${A_LINK})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # One value per property: a list value would be split into separate
  # arguments on its way through gtest_discover_tests.
  set(props TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "ULM_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    ENVIRONMENT_MODIFICATION "ULM_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
  if(A_PROPERTIES)
    list(APPEND props ${A_PROPERTIES})
  endif()
  set(labels)
  if(A_LABELS)
    set(labels LABELS "${A_LABELS}")
  endif()
  if(NOT A_SLOW)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
                         PROPERTIES ${props} ${labels})
    return()
  endif()
  # Two discoveries of the one executable that split its cases.
  string(REPLACE ";" ":" slow_filter "${A_SLOW}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
                       TEST_FILTER "-${slow_filter}" PROPERTIES ${props} ${labels})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
                       TEST_FILTER "${slow_filter}" PROPERTIES ${props} LABELS slow)
endfunction()
