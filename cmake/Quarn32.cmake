# Helpers shared by every component's CMakeLists.txt.

set(QN_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O1>)

# qn_test(NAME name SOURCES ... LIBS ... [LABELS unit|integration|gui|root])
# One GoogleTest executable per component, registered with CTest. A gui test draws offscreen.
function(qn_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY QN_TEST_TARGETS ${T_NAME})
  # The optimised tree optimises what the tests exercise (the libraries and programs they link
  # and start) fully; the test code itself lightly, which compiles in three quarters of the time.
  target_compile_options(${T_NAME} PRIVATE ${QN_TEST_CODE_OPTIONS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_target_properties(${T_NAME} PROPERTIES BUILD_RPATH "${QN_BIN_DIR}")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # A hung test ends with a failure in minutes, not at the whole run's limit.
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
    ENVIRONMENT "QN_BIN_DIR=${QN_BIN_DIR};QN_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1")
  if("gui" IN_LIST T_LABELS)
    set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# qn_fuzz(NAME name SOURCES ... LIBS ... [CORPUS dir] [SELF_SEEDS | SEED_COMMAND cmd...]
#         [SEED_DEPENDS ...] [SUPPRESSIONS file] [REPLAY_MUTATIONS n])
# A libFuzzer target (LLVMFuzzerTestOneInput) with its seeds: the folder CORPUS in the tree (hand-made
# seeds and fixed reproducers) and/or a folder filled at build time, by SEED_COMMAND (which gets the
# folder as its last argument; SEED_DEPENDS: what it reads) or, with SELF_SEEDS, by the target
# itself: run with QN_FUZZ_SEEDS=<folder>, its LLVMFuzzerInitialize writes seeds made by the
# project's own writers there and exits. SUPPRESSIONS names the leak suppressions file for faults
# inside outside libraries, added to the shared fuzz/lsan.supp: ctest and scripts/run-fuzz.sh both
# apply the result.
# With QN_FUZZ (clang, every library instrumented) the target links -fsanitize=fuzzer and joins the
# list that scripts/run-fuzz.sh runs; otherwise it links a small driver that replays the seeds and a
# fixed set of mutated inputs (REPLAY_MUTATIONS per seed, default 200: fewer for a target whose
# inputs each take milliseconds, so the test stays seconds long). Either way the replay is a test,
# so every sanitizer build exercises the parser under the sanitizers; a tree without sanitizers
# builds it only with QN_FUZZ_REPLAY.
function(qn_fuzz)
  cmake_parse_arguments(F "SELF_SEEDS" "NAME;CORPUS;SUPPRESSIONS;REPLAY_MUTATIONS"
                        "SOURCES;LIBS;SEED_COMMAND;SEED_DEPENDS" ${ARGN})
  set(corpora)
  if(F_CORPUS)
    if(NOT IS_DIRECTORY ${F_CORPUS})
      message(FATAL_ERROR "fuzz target ${F_NAME}: CORPUS ${F_CORPUS} is not a folder")
    endif()
    list(APPEND corpora ${F_CORPUS})
  elseif(NOT F_SEED_COMMAND AND NOT F_SELF_SEEDS)
    message(FATAL_ERROR "fuzz target ${F_NAME}: needs a CORPUS folder or seeds made at build time")
  endif()
  if(NOT QN_FUZZ_REPLAY AND NOT QN_FUZZ)
    # Kept as a target (callers add to it), built only on request, with no test.
    add_executable(${F_NAME} EXCLUDE_FROM_ALL ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} qn_fuzz_driver)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_target_properties(${F_NAME} PROPERTIES BUILD_RPATH "${QN_BIN_DIR}")
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(F_SEED_COMMAND OR F_SELF_SEEDS)
    set(made ${CMAKE_BINARY_DIR}/fuzz/seeds/${F_NAME})
    if(F_SELF_SEEDS)
      set(command ${CMAKE_COMMAND} -E env QN_FUZZ_SEEDS=${made} ASAN_OPTIONS=detect_leaks=0
                  $<TARGET_FILE:${F_NAME}>)
      list(APPEND F_SEED_DEPENDS ${F_NAME})
    else()
      set(command ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${F_SEED_COMMAND} ${made})
    endif()
    add_custom_command(
      OUTPUT ${made}.stamp
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${made}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${made}
      COMMAND ${command}
      COMMAND ${CMAKE_COMMAND} -E touch ${made}.stamp
      DEPENDS ${F_SEED_DEPENDS}
      COMMENT "Making the seeds of ${F_NAME}"
      VERBATIM)
    add_custom_target(${F_NAME}_seeds ALL DEPENDS ${made}.stamp)
    list(APPEND corpora ${made})
  endif()
  # The shared suppressions (fuzz/lsan.supp) and the component's own, in one file per target.
  set(supp ${CMAKE_BINARY_DIR}/fuzz/lsan/${F_NAME}.supp)
  file(READ ${CMAKE_SOURCE_DIR}/fuzz/lsan.supp supp_text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/lsan.supp)
  if(F_SUPPRESSIONS)
    file(READ ${F_SUPPRESSIONS} own_text)
    string(APPEND supp_text "${own_text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${F_SUPPRESSIONS})
  endif()
  file(CONFIGURE OUTPUT ${supp} CONTENT "${supp_text}" @ONLY)
  if(QN_FUZZ)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} -runs=0 ${corpora})
    if(NOT TARGET fuzz_targets)
      add_custom_target(fuzz_targets)
    endif()
    add_dependencies(fuzz_targets ${F_NAME})
    if(TARGET ${F_NAME}_seeds)
      add_dependencies(fuzz_targets ${F_NAME}_seeds)
    endif()
    list(JOIN corpora " " folders)
    set_property(GLOBAL APPEND PROPERTY QN_FUZZ_LIST "${F_NAME} ${supp} ${folders}")
    get_property(deferred GLOBAL PROPERTY QN_FUZZ_LIST_DEFERRED)
    if(NOT deferred)
      set_property(GLOBAL PROPERTY QN_FUZZ_LIST_DEFERRED ON)
      cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qn_fuzz_write_list)
    endif()
  else()
    target_link_libraries(${F_NAME} PRIVATE qn_fuzz_driver)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${corpora})
    if(F_REPLAY_MUTATIONS)
      set_property(TEST ${F_NAME} APPEND PROPERTY ENVIRONMENT
                   "QN_FUZZ_REPLAY_MUTATIONS=${F_REPLAY_MUTATIONS}")
    endif()
  endif()
  set_tests_properties(${F_NAME} PROPERTIES LABELS "fuzz")
  set_property(TEST ${F_NAME} APPEND PROPERTY ENVIRONMENT "LSAN_OPTIONS=suppressions=${supp}")
endfunction()

# fuzz/targets.txt in the build folder: one "name suppressions-file-or-dash seed-folder..." line per
# fuzz target.
function(qn_fuzz_write_list)
  get_property(list GLOBAL PROPERTY QN_FUZZ_LIST)
  list(JOIN list "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${text}\n")
endfunction()

# qn_resource_module(NAME name SCRIPT file [TARGET target] [OUTPUT_DIR dir] [FIXTURE]
#                    [DEPENDS files...])
# Compiles a resource script with QnRc (DEPENDS: the files the script names) and wraps the image
# into the module <OUTPUT_DIR>/<NAME>.so (default: the program folder): a shared object without
# code that exports qnResourceImage and qnResourceImageSize. Every module that is not a FIXTURE
# joins its family (the modules of one NAME in the language folders), whose format texts a build
# step compares.
function(qn_resource_module)
  cmake_parse_arguments(R "FIXTURE" "NAME;SCRIPT;TARGET;OUTPUT_DIR" "DEPENDS" ${ARGN})
  if(NOT R_TARGET)
    set(R_TARGET ${R_NAME})
  endif()
  if(NOT R_OUTPUT_DIR)
    set(R_OUTPUT_DIR ${QN_BIN_DIR})
  endif()
  get_filename_component(script ${R_SCRIPT} ABSOLUTE)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${R_TARGET}.res)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${R_TARGET}.S)
  set(so ${R_OUTPUT_DIR}/${R_NAME}.so)
  file(WRITE ${asm}.in "\t.section .rodata\n\t.globl qnResourceImage\n"
       "\t.type qnResourceImage, @object\n\t.balign 16\nqnResourceImage:\n"
       "\t.incbin \"${res}\"\nqnResourceImageEnd:\n"
       "\t.size qnResourceImage, qnResourceImageEnd - qnResourceImage\n"
       "\t.globl qnResourceImageSize\n\t.type qnResourceImageSize, @object\n\t.balign 8\n"
       "qnResourceImageSize:\n\t.quad qnResourceImageEnd - qnResourceImage\n"
       "\t.size qnResourceImageSize, 8\n\t.section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${asm}.in ${asm} COPYONLY)
  add_custom_command(
    OUTPUT ${res}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:QnRc>
            compile ${script} ${res}
    DEPENDS QnRc ${script} ${R_DEPENDS}
    COMMENT "Compiling resources ${R_TARGET}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${so}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${R_OUTPUT_DIR}
    COMMAND ${CMAKE_C_COMPILER} -shared -nostdlib -Wl,-z,noexecstack -Wl,-soname,${R_NAME}.so
            -o ${so} ${asm}
    DEPENDS ${res} ${asm}
    COMMENT "Linking resource module ${R_NAME}.so"
    VERBATIM)
  add_custom_target(${R_TARGET} ALL DEPENDS ${so})
  if(NOT R_FIXTURE)
    set_property(GLOBAL APPEND PROPERTY QN_RESOURCE_FAMILIES ${R_NAME})
    set_property(GLOBAL APPEND PROPERTY QN_RESOURCE_FAMILY_${R_NAME} ${res})
    set_property(GLOBAL APPEND PROPERTY QN_RESOURCE_FAMILY_TARGETS_${R_NAME} ${R_TARGET})
    get_property(deferred GLOBAL PROPERTY QN_RESOURCE_CHECK_DEFERRED)
    if(NOT deferred)
      set_property(GLOBAL PROPERTY QN_RESOURCE_CHECK_DEFERRED ON)
      cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qn_resource_format_checks)
    endif()
  endif()
endfunction()

# One build step per module family: every format text parses, and every language module of the
# family has the same ids asking for the same values (QnRc check).
function(qn_resource_format_checks)
  get_property(families GLOBAL PROPERTY QN_RESOURCE_FAMILIES)
  list(REMOVE_DUPLICATES families)
  foreach(family IN LISTS families)
    get_property(images GLOBAL PROPERTY QN_RESOURCE_FAMILY_${family})
    get_property(targets GLOBAL PROPERTY QN_RESOURCE_FAMILY_TARGETS_${family})
    set(stamp ${CMAKE_BINARY_DIR}/resource_checks/${family}.checked)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:QnRc>
              check ${images}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resource_checks
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS QnRc ${images}
      COMMENT "Checking the format texts of ${family}"
      VERBATIM)
    add_custom_target(${family}_format_check ALL DEPENDS ${stamp})
    add_dependencies(${family}_format_check ${targets})
  endforeach()
endfunction()
