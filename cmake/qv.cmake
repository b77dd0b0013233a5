# Build helpers shared by every area of the tree.
#
# An area is a folder holding one folder per subsystem. qv_area() turns it into one static
# library from every source below it, and gives each subsystem folder
#   - one GoogleTest executable from its *_test.cpp files (tests sit beside the code), and
#   - one Google Benchmark executable from its *_bench.cpp files.
# Sources named *_main.cpp are the entries of programs: they stay out of the library and are
# named by qv_program.
# Sources named *_linkall.cpp go into an object library that every executable of the project
# links whole (for definitions the linker would otherwise not pull out of an archive, such as
# the replacement of the global allocation operators).
# Folders are picked up by globbing, so adding a file or a subsystem folder needs no CMake edit.

function(qv_area)
  cmake_parse_arguments(A "" "TARGET;ROOT" "DEPS;INCLUDES" ${ARGN})
  file(GLOB_RECURSE all_src CONFIGURE_DEPENDS "${A_ROOT}/*.cpp" "${A_ROOT}/*.c")
  set(lib_src "")
  set(linkall_src "")
  foreach(f IN LISTS all_src)
    if(f MATCHES "_test\\.cpp$" OR f MATCHES "_bench\\.cpp$" OR f MATCHES "_main\\.cpp$"
       OR f MATCHES "/testing/")
      continue()
    elseif(f MATCHES "_linkall\\.cpp$")
      list(APPEND linkall_src "${f}")
    else()
      list(APPEND lib_src "${f}")
    endif()
  endforeach()

  if(lib_src)
    add_library(${A_TARGET} STATIC ${lib_src})
    target_include_directories(${A_TARGET} PUBLIC "${A_ROOT}" ${A_INCLUDES})
    target_link_libraries(${A_TARGET} PUBLIC ${A_DEPS})
  else()
    # An area with no sources yet still gives its include path and dependencies.
    add_library(${A_TARGET} INTERFACE)
    target_include_directories(${A_TARGET} INTERFACE "${A_ROOT}" ${A_INCLUDES})
    target_link_libraries(${A_TARGET} INTERFACE ${A_DEPS})
  endif()

  if(linkall_src)
    add_library(${A_TARGET}_linkall OBJECT ${linkall_src})
    target_link_libraries(${A_TARGET}_linkall PUBLIC ${A_TARGET})
    set_property(GLOBAL APPEND PROPERTY QV_LINKALL_TARGETS ${A_TARGET}_linkall)
  endif()

  # Shared test helpers of an area live in <root>/testing/ and go into <target>_testing.
  file(GLOB_RECURSE testing_src CONFIGURE_DEPENDS "${A_ROOT}/testing/*.cpp")
  list(FILTER testing_src EXCLUDE REGEX "_test\\.cpp$")
  if(QV_TESTS AND testing_src)
    add_library(${A_TARGET}_testing STATIC ${testing_src})
    target_link_libraries(${A_TARGET}_testing PUBLIC ${A_TARGET} GTest::gtest GTest::gmock)
  endif()

  file(GLOB subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS "${A_ROOT}/*")
  foreach(dir IN LISTS subdirs)
    if(NOT IS_DIRECTORY "${dir}")
      continue()
    endif()
    get_filename_component(sub "${dir}" NAME)
    if(QV_TESTS)
      file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
      if(tests)
        set(exe ${A_TARGET}_${sub}_test)
        add_executable(${exe} ${tests})
        target_link_libraries(${exe} PRIVATE ${A_TARGET} GTest::gmock_main GTest::gtest GTest::gmock)
        if(TARGET ${A_TARGET}_testing)
          target_link_libraries(${exe} PRIVATE ${A_TARGET}_testing)
        endif()
        qv_link_linkall(${exe})
        gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                             PROPERTIES LABELS "${A_TARGET};${sub}")
      endif()
    endif()
    if(QV_BENCH)
      file(GLOB_RECURSE benches CONFIGURE_DEPENDS "${dir}/*_bench.cpp")
      if(benches)
        set(exe ${A_TARGET}_${sub}_bench)
        add_executable(${exe} ${benches})
        target_link_libraries(${exe} PRIVATE ${A_TARGET} benchmark::benchmark benchmark::benchmark_main)
        qv_link_linkall(${exe})
        set_property(GLOBAL APPEND PROPERTY QV_BENCH_TARGETS ${exe})
      endif()
    endif()
  endforeach()
endfunction()

# Links every *_linkall object library defined so far into an executable.
function(qv_link_linkall exe)
  get_property(linkall GLOBAL PROPERTY QV_LINKALL_TARGETS)
  foreach(t IN LISTS linkall)
    target_link_libraries(${exe} PRIVATE ${t})
  endforeach()
endfunction()

# A program of the system: its sources, the libraries it needs, and the linkall objects.
function(qv_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  qv_link_linkall(${name})
endfunction()
