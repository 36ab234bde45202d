# One small function declares each library of src/: every .cpp of the folder
# is compiled into a static library named after the folder; headers are
# included as "Folder/Name.h" (or "Folder/sub/Name.h").

function(qeb_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wimplicit-fallthrough)
  if(QEB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Each library sees its own headers and those of the libraries it links,
# nothing else: its include root is a folder of its own in the build tree
# holding one link, Name -> src/Name, so "Name/X.h" resolves only for Name
# and for what links Name. An include that points up a layer fails to build.
function(qeb_include_root name)
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  file(MAKE_DIRECTORY "${root}")
  if(NOT EXISTS "${root}/${name}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${name}" "${root}/${name}" SYMBOLIC)
  endif()
  set(qeb_root "${root}" PARENT_SCOPE)
endfunction()

# qeb_add_library(Name [DEPS target...]): every .cpp of src/Name and its
# subfolders becomes a static library named Name.
function(qeb_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${name}/*.cpp")
  qeb_include_root(${name})
  if(NOT sources)
    # A folder with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${qeb_root}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${qeb_root}")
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
