# Helpers that keep each package's CMakeLists.txt to a few lines.
#
#   lumelui_package(vt LINKS lumelui_base PkgConfig::RE2 TEST_LINKS lumelui_testsupport)
#
# builds the static library lumelui_<name> from the folder's *.cpp files (tests excluded), links it
# with LINKS (its import list), and when the folder has *_test.cpp files, one GoogleTest binary
# lumelui_<name>_test registered with CTest. Include paths start at the repository root. EXCLUDE
# names files of the folder that stay out of the library (a program's main.cpp); DISPLAY_TESTS
# names the tests that start a display server (see lumelui_discover_tests).
function(lumelui_package name)
  cmake_parse_arguments(P "" "DISPLAY_TESTS" "LINKS;TEST_LINKS;SOURCES;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(x ${P_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  list(APPEND srcs ${P_SOURCES})
  if(srcs)
    add_library(lumelui_${name} STATIC ${srcs})
    target_include_directories(lumelui_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    target_link_libraries(lumelui_${name} PUBLIC ${P_LINKS})
  else()
    add_library(lumelui_${name} INTERFACE)
    target_include_directories(lumelui_${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    target_link_libraries(lumelui_${name} INTERFACE ${P_LINKS})
  endif()
  if(LUMELUI_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(lumelui_${name}_test ${tests})
      target_link_libraries(lumelui_${name}_test PRIVATE lumelui_${name} ${P_TEST_LINKS} GTest::gtest GTest::gmock lumelui_testmain)
      if(P_DISPLAY_TESTS)
        lumelui_discover_tests(lumelui_${name}_test DISPLAY "${P_DISPLAY_TESTS}")
      else()
        lumelui_discover_tests(lumelui_${name}_test)
      endif()
    endif()
  endif()
endfunction()

# How many of ctest's job slots a test that starts a display server or compositor takes (the
# server, the client and the software rasteriser, whose threads use every core in bursts), and one
# that also runs the built program, drawing frame after frame. `make test` runs `ctest -j <cores>`:
# at these weights at most four display tests, or two program tests, run beside each other, and
# the light tests fill the slots left. On 8 cores the suite failed 10 runs of 10 with every
# test taking one slot, as frames, pastes and key echoes missed their bounds.
set(LUMELUI_DISPLAY_TEST_SLOTS 2)
set(LUMELUI_PROGRAM_TEST_SLOTS 4)

# lumelui_discover_tests(target [DISPLAY <gtest filter>|ALL] [PROGRAM])
# registers the GoogleTest binary's tests with CTest. The tests DISPLAY names (a --gtest_filter
# pattern such as "X11Clipboard.*:PanelOnX11.*", or ALL) start a display server or compositor and
# take LUMELUI_DISPLAY_TEST_SLOTS of ctest's slots; with PROGRAM every test of the binary runs the
# built program as well and takes LUMELUI_PROGRAM_TEST_SLOTS.
function(lumelui_discover_tests target)
  cmake_parse_arguments(D "PROGRAM" "DISPLAY" "" ${ARGN})
  set(common DISCOVERY_TIMEOUT 60)
  if(D_PROGRAM)
    gtest_discover_tests(${target} ${common} PROPERTIES TIMEOUT 300 PROCESSORS ${LUMELUI_PROGRAM_TEST_SLOTS})
  elseif(D_DISPLAY STREQUAL "ALL")
    gtest_discover_tests(${target} ${common} PROPERTIES TIMEOUT 300 PROCESSORS ${LUMELUI_DISPLAY_TEST_SLOTS})
  elseif(D_DISPLAY)
    gtest_discover_tests(${target} ${common} TEST_FILTER "-${D_DISPLAY}" PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${target} ${common} TEST_FILTER "${D_DISPLAY}"
                         PROPERTIES TIMEOUT 300 PROCESSORS ${LUMELUI_DISPLAY_TEST_SLOTS})
  else()
    gtest_discover_tests(${target} ${common} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# lumelui_embed(target NAMESPACE lumelui::assets::data FILES a.png b.svg)
# turns each file into a byte array at build time; the generated header <target>.h declares
#   struct EmbeddedFile { std::string_view name; std::span<const unsigned char> bytes; };
#   std::span<const EmbeddedFile> Files();   and one   extern const unsigned char <ident>[];  per file
# where <ident> is the file name with every non-alphanumeric character replaced by '_'.
function(lumelui_embed target)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/embed/${target})
  set(header ${out_dir}/${target}.h)
  set(source ${out_dir}/${target}.cpp)
  set(abs_files)
  foreach(f ${E_FILES})
    get_filename_component(a ${f} ABSOLUTE)
    list(APPEND abs_files ${a})
  endforeach()
  # The file list crosses the command line joined by '|', since ';' would split it into arguments.
  string(REPLACE ";" "|" joined "${abs_files}")
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -DOUT_H=${header} -DOUT_CPP=${source} -DNS=${E_NAMESPACE}
            "-DFILES=${joined}" -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM
    DEPENDS ${abs_files} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${target}")
  add_library(${target} STATIC ${source} ${header})
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/embed)
endfunction()

# Adds every folder below the given roots that holds a CMakeLists.txt.
function(lumelui_add_packages)
  foreach(root ${ARGN})
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/CMakeLists.txt)
    list(SORT lists)
    foreach(l ${lists})
      get_filename_component(dir ${l} DIRECTORY)
      add_subdirectory(${dir})
    endforeach()
  endforeach()
endfunction()

# lumelui_program_bench(busy busy_bench.cpp)
# builds the benchmark lumelui_bench_<name> from its sources when Google Benchmark is found: one
# that runs the built lumelterm (LUMELTERM_BINARY, built before it) on a display of its own
# (bench/support/x11_desk.h, whose picture it finds under LUMELUI_SOURCE_DIR).
function(lumelui_program_bench name)
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  set(t lumelui_bench_${name})
  add_executable(${t} ${ARGN})
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(${t} PRIVATE lumelui_testsupport lumelui_base fmt::fmt PkgConfig::X11 PkgConfig::XDAMAGE
                        benchmark::benchmark)
  target_compile_definitions(${t} PRIVATE LUMELTERM_BINARY="$<TARGET_FILE:lumelterm>"
                             LUMELUI_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(${t} lumelterm)
endfunction()

# lumelui_fuzzer(vt SOURCES vt_write_fuzz.cpp PACKAGES framework/vt LINKS lumelui_base fmt::fmt)
# builds the libFuzzer target lumelui_fuzz_<name> (clang only, configured with -DLUMELUI_FUZZ=ON)
# from its sources and every non-test source of the listed package folders, all under
# AddressSanitizer and UndefinedBehaviorSanitizer; `make fuzz` runs every such target.
function(lumelui_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;PACKAGES;LINKS" ${ARGN})
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  set(srcs ${F_SOURCES})
  foreach(pkg ${F_PACKAGES})
    file(GLOB pkg_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${pkg}/*.cpp)
    list(FILTER pkg_srcs EXCLUDE REGEX "_test\\.cpp$")
    list(APPEND srcs ${pkg_srcs})
  endforeach()
  add_executable(lumelui_fuzz_${name} ${srcs})
  target_include_directories(lumelui_fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(lumelui_fuzz_${name} PRIVATE ${flags})
  target_link_options(lumelui_fuzz_${name} PRIVATE ${flags})
  target_link_libraries(lumelui_fuzz_${name} PRIVATE ${F_LINKS})
endfunction()
