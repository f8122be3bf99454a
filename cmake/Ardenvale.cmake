# Shared build settings and helpers.

add_library(ardenvale_warnings INTERFACE)
target_compile_options(ardenvale_warnings INTERFACE -Wall -Wextra -Wpedantic)

add_library(ardenvale_sanitizers INTERFACE)
if(ARDENVALE_SANITIZE)
  target_compile_options(ardenvale_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ardenvale_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
# Coverage for libFuzzer in every library; the harnesses link the fuzzer itself.
if(ARDENVALE_FUZZ)
  target_compile_options(ardenvale_sanitizers INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(ardenvale_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# Every project target links these two.
function(ardenvale_target_defaults target)
  target_link_libraries(${target} PRIVATE ardenvale_warnings)
  target_link_libraries(${target} PUBLIC ardenvale_sanitizers)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

function(ardenvale_add_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# ardenvale_add_library(NAME SOURCES ... [DEPS ...])
function(ardenvale_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  ardenvale_target_defaults(${name})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# ardenvale_add_format(NAME SOURCES ... [DEPS ...])
# Builds the format module library ardenvale_fmt_NAME. The module must define
#   void ardenvale::formats::Register_NAME();
# which registers its codecs with the driver's codec table.
function(ardenvale_add_format name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  ardenvale_add_library(ardenvale_fmt_${name} SOURCES ${ARG_SOURCES}
    DEPS ardenvale_io ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ARDENVALE_FORMATS ${name})
endfunction()

# ardenvale_add_test(NAME SOURCES ... DEPS ... [LABELS ...])
# A GoogleTest executable registered with ctest. Tests run with the source
# tree's tests/data folder available as ARDENVALE_TEST_DATA.
function(ardenvale_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  ardenvale_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ARDENVALE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# ardenvale_add_bench(NAME SOURCES ... DEPS ...)
function(ardenvale_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  ardenvale_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
