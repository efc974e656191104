# Helpers shared by every component's CMakeLists.txt.

# qn_test(NAME name SOURCES ... LIBS ... [LABELS unit|integration|gui|root])
# One GoogleTest executable per component, registered with CTest.
function(qn_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_target_properties(${T_NAME} PROPERTIES BUILD_RPATH "${QN_BIN_DIR}")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "QN_BIN_DIR=${QN_BIN_DIR};QN_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1")
endfunction()

# qn_fuzz(NAME name SOURCES ... LIBS ... [CORPUS dir])
# A libFuzzer target (LLVMFuzzerTestOneInput). With QN_FUZZ and clang it links -fsanitize=fuzzer;
# otherwise it links a small driver that replays the corpus and a fixed set of mutated inputs, and is
# registered as a test so every build exercises the parser under the sanitizers.
function(qn_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_target_properties(${F_NAME} PROPERTIES BUILD_RPATH "${QN_BIN_DIR}")
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(QN_FUZZ)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${F_NAME} PRIVATE qn_fuzz_driver)
    if(F_CORPUS)
      add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${F_CORPUS})
    else()
      add_test(NAME ${F_NAME} COMMAND ${F_NAME})
    endif()
    set_tests_properties(${F_NAME} PROPERTIES LABELS "fuzz")
  endif()
endfunction()
