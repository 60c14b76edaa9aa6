# Helpers shared by the subdirectories.

# tessel_dist(target subdir): the target's binary is a deliverable at dist/<subdir>/
# (`cmake --install <build> --component deliverables --prefix dist`, which `make dist` runs).
function(tessel_dist target subdir)
  install(FILES "$<TARGET_FILE:${target}>" DESTINATION "${subdir}" COMPONENT deliverables)
endfunction()

# How CTest runs a GoogleTest program: each of its tests an entry of its own, in a process of
# its own (listed before the run), or, with TESSEL_GTEST_WHOLE, the program one entry that runs
# all its tests in one process. `make test` chooses the latter where starting a process costs
# seconds: the 32-bit tree in the emulated 32-bit Wine, where the unit tests took 1,846 s one
# process per test and about 220 s one process per program.
option(TESSEL_GTEST_WHOLE "Run each GoogleTest program as one CTest entry" OFF)

# tessel_gtest_tests(name [PROPERTIES props...]): registers the tests of program `name`.
function(tessel_gtest_tests name)
  cmake_parse_arguments(T "" "" "PROPERTIES" ${ARGN})
  if(TESSEL_GTEST_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    if(T_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${T_PROPERTIES})
    endif()
  else()
    set(properties)
    if(T_PROPERTIES)
      set(properties PROPERTIES ${T_PROPERTIES})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "${name}."
      ${properties})
  endif()
endfunction()

# tessel_gtest(name sources... LIBS libs... [PROPERTIES props...]): a GoogleTest executable run
# under Wine by CTest.
function(tessel_gtest name)
  cmake_parse_arguments(T "" "" "LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE gtest gtest_main ${T_LIBS})
  tessel_gtest_tests(${name} PROPERTIES ${T_PROPERTIES})
endfunction()

# tessel_pytest(name file [RESOURCE_LOCK locks...] [TIMEOUT s]): an end-to-end pytest suite as
# one CTest entry, run by Debian's python3 with the build's paths in its environment.
function(tessel_pytest name file)
  cmake_parse_arguments(T "" "TIMEOUT" "RESOURCE_LOCK;DEPENDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  add_test(NAME ${name}
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider -rfEs "${file}"
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${TESSEL_TEST_ENVIRONMENT}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# What every end-to-end suite finds in its environment: the source and build trees, dist/, the
# Wine runner, the build tree's architecture (i686 or x86_64), and the freshly built binaries of
# this build tree (tests use these, not dist/, so they never run a stale copy).
set(TESSEL_TEST_ENVIRONMENT
  "TESSEL_SOURCE=${CMAKE_SOURCE_DIR}"
  "TESSEL_BUILD=${CMAKE_BINARY_DIR}"
  "TESSEL_DIST=${TESSEL_DIST}"
  "TESSEL_WINE_RUN=${CMAKE_SOURCE_DIR}/scripts/wine-run"
  "TESSEL_ARCH=${TESSEL_ARCH}"
  "TESSEL_VAULTKEEP=$<TARGET_FILE:vaultkeep>"
  "TESSEL_VAULTKEEP_FAULTS=$<TARGET_FILE:vaultkeep_faults>"
  "TESSEL_VEXSETUP=$<TARGET_FILE:vexsetup>"
  "TESSEL_VEXSETUP_WIDE=$<TARGET_FILE:vexsetup_wide>"
  "TESSEL_NSISHOST=$<TARGET_FILE:nsishost>"
  "PYTHONDONTWRITEBYTECODE=1")

# What resources/vaultkeep.rc includes. The resource compiler's inputs are not scanned, so every
# target that compiles the .rc names these (OBJECT_DEPENDS): a changed manifest or icon then
# rebuilds each binary that carries it.
set(TESSEL_RESOURCE_INPUTS
  "${CMAKE_SOURCE_DIR}/resources/vaultkeep.manifest"
  "${CMAKE_SOURCE_DIR}/resources/vaultkeep.ico"
  "${CMAKE_SOURCE_DIR}/resources/resource.h")
