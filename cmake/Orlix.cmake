# Project helpers: tests, fuzz targets, benchmarks and COM modules.

set(ORLIX_TEST_ENV
  "ORLIX_CLASSES=${ORLIX_TEST_CLASSES_FILE}"
  "ORLIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "ORLIX_BINARY_DIR=${CMAKE_BINARY_DIR}"
  "QT_QPA_PLATFORM=offscreen"
  "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1"
  "UBSAN_OPTIONS=print_stacktrace=1")

include(TestCosts)

# Fixture sets made by tools at build time can be made once for all the
# build trees of a checkout (the presets share build-fixtures/): a custom
# command runs `bash ${ORLIX_SHARED_FIXTURES_SCRIPT} NAME OUT SCRIPT [INPUT...]`.
set(ORLIX_SHARED_FIXTURES "" CACHE PATH "Folder where build trees share fixture sets; empty: each tree makes its own")
set(ORLIX_SHARED_FIXTURES_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/shared_fixtures.sh shared=${ORLIX_SHARED_FIXTURES})

# orlix_add_test(name SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...] [SPLIT filter...])
# One GoogleTest executable registered as one ctest test; with SPLIT, as one
# ctest test per gtest filter (name/1, name/2, ...) plus name/rest for every
# test no filter names, so that the long parts of a suite run side by side
# and none drops out.
function(orlix_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;SPLIT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Every suite may use the shared test helpers (testing/support).
  target_link_libraries(${name} PRIVATE ${T_LIBS} OrlixTestSupport GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(tests)
  if(T_SPLIT)
    set(index 0)
    foreach(filter IN LISTS T_SPLIT)
      math(EXPR index "${index} + 1")
      add_test(NAME ${name}/${index} COMMAND ${name} --gtest_filter=${filter} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      list(APPEND tests ${name}/${index})
    endforeach()
    list(JOIN T_SPLIT ":" named)
    add_test(NAME ${name}/rest COMMAND ${name} --gtest_filter=-${named} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND tests ${name}/rest)
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${ORLIX_TEST_ENV}" TIMEOUT ${T_TIMEOUT})
  foreach(test IN LISTS tests)
    orlix_test_cost(${test} cost)
    if(cost)
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
  endforeach()
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
  endif()
  add_dependencies(${name} orlix-register)
endfunction()

# orlix_add_fuzzer(name SOURCES ... [LIBS ...] CORPUS dir)
# The source defines LLVMFuzzerTestOneInput. With ORLIX_LIBFUZZER it becomes a
# libFuzzer binary; otherwise a replay shim runs every file of the corpus
# folder (seeds and findings) once, as a ctest test with a time limit.
function(orlix_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(ORLIX_LIBFUZZER)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_property(GLOBAL APPEND PROPERTY ORLIX_FUZZERS "${name} ${F_CORPUS}")
  else()
    add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    if(NOT F_TIMEOUT)
      set(F_TIMEOUT 120)
    endif()
    add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ORLIX_TEST_ENV}" TIMEOUT ${F_TIMEOUT} LABELS fuzz)
  endif()
endfunction()

# orlix_add_benchmark(name SOURCES ... [LIBS ...]): Google Benchmark or a
# small timing tool; never a test.
function(orlix_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORLIX_BENCHMARKS)
    return()
  endif()
  find_package(benchmark QUIET)
  add_executable(${name} ${B_SOURCES})
  # Benchmarks share the test helpers: scratch folders and reference tool runs.
  target_link_libraries(${name} PRIVATE ${B_LIBS} OrlixTestSupport Threads::Threads)
  if(benchmark_FOUND)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
endfunction()

# Modules are linked with every symbol resolved, except under clang's
# sanitizers: their runtime lives in the executable, not in shared objects.
if(ORLIX_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(ORLIX_MODULE_NO_UNDEFINED "")
else()
  set(ORLIX_MODULE_NO_UNDEFINED "-Wl,--no-undefined")
endif()

# orlix_add_module(name [TEST_ONLY] SOURCES ... [LIBS ...])
# An in-process COM server: a shared library with hidden visibility that
# exports only the four Dll* entry points. A product module is registered
# into build/classes.reg and into the test registry and is installed; a
# TEST_ONLY module goes into the test registry alone and is never installed.
function(orlix_add_module name)
  cmake_parse_arguments(M "TEST_ONLY" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    PREFIX "lib"
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/module.map
    INSTALL_RPATH "$ORIGIN")
  target_link_options(${name} PRIVATE "-Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/module.map" ${ORLIX_MODULE_NO_UNDEFINED})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  if(M_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY ORLIX_TEST_MODULES ${name})
  else()
    set_property(GLOBAL APPEND PROPERTY ORLIX_MODULES ${name})
    install(TARGETS ${name} LIBRARY DESTINATION ${ORLIX_INSTALL_MODULEDIR})
  endif()
endfunction()

# Called once at the end of the top-level list: lists the libFuzzer targets
# with their corpus folders for scripts/fuzz.sh.
function(orlix_write_fuzz_list)
  get_property(fuzzers GLOBAL PROPERTY ORLIX_FUZZERS)
  if(ORLIX_LIBFUZZER)
    list(JOIN fuzzers "\n" lines)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${lines}\n")
  endif()
endfunction()

# Called once at the end of the top-level list: registers every module after
# it is built (product modules into build/classes.reg, all of them into the
# test registry), and registers the installed product modules at install.
function(orlix_finish_registration)
  get_property(modules GLOBAL PROPERTY ORLIX_MODULES)
  get_property(test_modules GLOBAL PROPERTY ORLIX_TEST_MODULES)
  if(NOT TARGET orlix-regsvr OR NOT modules)
    return()
  endif()
  set(files)
  foreach(m IN LISTS modules)
    list(APPEND files $<TARGET_FILE:${m}>)
  endforeach()
  set(test_files ${files})
  foreach(m IN LISTS test_modules)
    list(APPEND test_files $<TARGET_FILE:${m}>)
  endforeach()
  # The registry files are outputs too, so that a deleted registry is written
  # again by the next build. Each is written afresh: a module that stopped
  # being a product module must not linger in the product registry.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/classes.stamp ${ORLIX_CLASSES_FILE}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${ORLIX_CLASSES_FILE}
    COMMAND ${CMAKE_COMMAND} -E env ORLIX_CLASSES=${ORLIX_CLASSES_FILE} $<TARGET_FILE:orlix-regsvr> ${files}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/classes.stamp
    DEPENDS orlix-regsvr ${modules}
    COMMENT "Registering the product's COM modules into classes.reg")
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/test-classes.stamp ${ORLIX_TEST_CLASSES_FILE}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${ORLIX_TEST_CLASSES_FILE}
    COMMAND ${CMAKE_COMMAND} -E env ORLIX_CLASSES=${ORLIX_TEST_CLASSES_FILE} $<TARGET_FILE:orlix-regsvr> ${test_files}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/test-classes.stamp
    DEPENDS orlix-regsvr ${modules} ${test_modules}
    COMMENT "Registering every COM module, the test ones too, into test-classes.reg")
  add_custom_target(orlix-register-modules ALL DEPENDS ${CMAKE_BINARY_DIR}/classes.stamp)
  add_custom_target(orlix-register-test-modules ALL DEPENDS ${CMAKE_BINARY_DIR}/test-classes.stamp)
  add_dependencies(orlix-register orlix-register-modules orlix-register-test-modules)

  # At install: the installed product modules are registered into the
  # installed registry by the installed orlix-regsvr, and the paths written
  # are those of the final prefix even when staged under DESTDIR.
  set(names)
  foreach(m IN LISTS modules)
    list(APPEND names $<TARGET_FILE_NAME:${m}>)
  endforeach()
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(stage \"\$ENV{DESTDIR}\${prefix}\")
    set(registry \"\${stage}/${ORLIX_INSTALL_DATADIR}/classes.reg\")
    file(MAKE_DIRECTORY \"\${stage}/${ORLIX_INSTALL_DATADIR}\")
    file(REMOVE \"\${registry}\")
    set(installed)
    foreach(name ${names})
      list(APPEND installed \"\${stage}/${ORLIX_INSTALL_MODULEDIR}/\${name}\")
    endforeach()
    message(STATUS \"Registering: \${registry}\")
    execute_process(COMMAND \${CMAKE_COMMAND} -E env ORLIX_CLASSES=\${registry}
                            \"\${stage}/${CMAKE_INSTALL_BINDIR}/orlix-regsvr\" \${installed}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"orlix-regsvr could not register the installed modules\")
    endif()
    file(REMOVE \"\${registry}.lock\")
    if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
      file(READ \"\${registry}\" text)
      string(REPLACE \"\$ENV{DESTDIR}\" \"\" text \"\${text}\")
      file(WRITE \"\${registry}\" \"\${text}\")
    endif()
  ")
endfunction()
