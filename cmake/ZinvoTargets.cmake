# Helpers that give every library and program the same shape:
#   <folder>/include/zinvo/<name>/*.hpp   public headers
#   <folder>/src/**/*.cpp                 sources (one file per module, in folders by domain)
#   <folder>/tests/**/*.cpp               GoogleTest cases mirroring src/, one executable per library
#   <folder>/bench/*.cpp                  Google Benchmark programs, one per file
#   <folder>/fuzz/*.cpp                   libFuzzer targets, one per file

# zinvo_library(<target> DEPS <libs...>)
function(zinvo_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # A library whose modules have not landed yet: headers and dependencies only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zinvo_keep_modules_loaded(<target>): in the sanitizer build, a program whose
# dlclose leaves modules loaded, so that leak reports name every frame's module.
function(zinvo_keep_modules_loaded target)
  if(ZINVO_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testing/src/sanitizer_modules.cpp)
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=dlclose)
  endif()
endfunction()

# zinvo_tests(<target> DEPS <libs...> [WINDOW_TESTS <gtest filter>]): one test
# executable from tests/**/*.cpp, registered with CTest test by test. The tests
# that WINDOW_TESTS names map windows on the shared X display and run one at
# a time, so that no other window moves or covers theirs.
function(zinvo_tests target)
  cmake_parse_arguments(ARG "" "WINDOW_TESTS" "DEPS" ${ARGN})
  if(ZINVO_FUZZ)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} zinvo_testing)
  zinvo_keep_modules_loaded(${target})
  target_compile_definitions(${target} PRIVATE
    ZINVO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  if(ARG_WINDOW_TESTS)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${ARG_WINDOW_TESTS}")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "${ARG_WINDOW_TESTS}" PROPERTIES RESOURCE_LOCK x_display)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# zinvo_benchmarks(DEPS <libs...>): one program per bench/*.cpp, not run by CTest.
function(zinvo_benchmarks)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(ZINVO_FUZZ OR NOT ZINVO_BENCH)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    # The header-only helpers of testing/include (memory figures); no test library.
    target_include_directories(bench_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
      ${PROJECT_SOURCE_DIR}/testing/include)
    target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  endforeach()
endfunction()

# zinvo_fuzzers(DEPS <libs...>): one libFuzzer program per fuzz/*.cpp (fuzz tree only).
function(zinvo_fuzzers)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT ZINVO_FUZZ)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(fuzz_${name} ${src})
    # The fuzz helpers of testing/include are header-only: no test library.
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
      ${PROJECT_SOURCE_DIR}/testing/include)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()

# zinvo_embed_files(<target> <folder> <symbol>=<file>...): compiles each file of
# <folder> into <target> as a generated source defining zinvo::embedded::<symbol>
# and <symbol>_size (see cmake/EmbedFile.cmake). Nothing for an interface target.
function(zinvo_embed_files target folder)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    return()
  endif()
  set(script ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake)
  set(embed_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  foreach(entry ${ARGN})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 symbol)
    list(GET pair 1 file)
    set(in ${folder}/${file})
    set(out ${embed_dir}/${symbol}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DSYMBOL=${symbol} -P ${script}
      DEPENDS ${in} ${script}
      COMMENT "Embedding ${file}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out})
  endforeach()
endfunction()
