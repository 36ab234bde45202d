# One small function declares each library of src/: every .cpp of the folder
# is compiled into a static library named after the folder, with src/ on the
# include path so that headers are included as "Folder/Name.h".

function(qeb_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wimplicit-fallthrough)
  if(QEB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# qeb_add_library(Name [DEPS target...])
function(qeb_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${name}/*.cpp")
  if(NOT sources)
    # A folder with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  qeb_warnings(${name})
endfunction()

# qeb_add_tests(Name LIBS target...): tests/Name/*.cpp become one GoogleTest
# program, test_Name, run by ctest as one test (one process, so one log file
# per run) with its own state folder for the log.
function(qeb_add_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} qeb_test_support GTest::gtest GTest::gmock)
  target_include_directories(test_${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  qeb_warnings(test_${name})
  add_test(NAME test_${name} COMMAND test_${name})
  set_tests_properties(test_${name} PROPERTIES ENVIRONMENT "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state/${name};QEB_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
               LABELS unit)
endfunction()
