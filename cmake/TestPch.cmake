# A precompiled header (cmake/test_pch.h) for the test programs that use Qt's widgets, compiled
# once per tree for the programs with Qt's test module and once for those without, and reused by
# each of them: their flags agree (the tree's options, Qt's and GoogleTest's definitions). The
# compiler checks that and otherwise reads the plain header (-Winvalid-pch says so in the log).

option(QN_TEST_PCH "Precompile the Qt and GoogleTest headers of the widget test programs" ON)

# Which precompiled header suits target, by the Qt modules that give it their compile definitions
# (its own links and, from them on, what each passes on to its users): "test" with Qt6::Widgets
# and Qt6::Test, "widgets" with Qt6::Widgets alone, else nothing (also for a program that gets
# Qt's network module's).
function(qn_test_pch_kind target out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  set(seen)
  set(found)
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR t MATCHES "\\$<" OR t MATCHES "-NOTFOUND$")
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL "Qt6::Widgets")
      list(APPEND found widgets)
    elseif(t STREQUAL "Qt6::Test")
      list(APPEND found test)
    elseif(t STREQUAL "Qt6::Network")
      # Qt's test header reads QT_NETWORK_LIB: such a program would match neither header.
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${t})
      get_target_property(passed ${t} INTERFACE_LINK_LIBRARIES)
      if(passed)
        list(APPEND queue ${passed})
      endif()
    endif()
  endwhile()
  set(kind)
  if("widgets" IN_LIST found)
    set(kind widgets)
    if("test" IN_LIST found)
      set(kind test)
    endif()
  endif()
  set(${out} "${kind}" PARENT_SCOPE)
endfunction()

function(qn_test_pch)
  get_property(tests GLOBAL PROPERTY QN_TEST_TARGETS)
  if(NOT QN_TEST_PCH OR QN_FUZZ OR NOT tests)
    return()
  endif()
  # One host for the programs with Qt's test module, one for those without.
  foreach(kind widgets test)
    add_library(qn_test_pch_${kind} OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
    target_link_libraries(qn_test_pch_${kind} PRIVATE Qt6::Widgets GTest::gtest GTest::gmock)
    target_compile_options(qn_test_pch_${kind} PRIVATE ${QN_TEST_CODE_OPTIONS})
    if(kind STREQUAL "test")
      target_link_libraries(qn_test_pch_${kind} PRIVATE Qt6::Test)
    endif()
    target_precompile_headers(qn_test_pch_${kind} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/test_pch.h)
  endforeach()
  foreach(t IN LISTS tests)
    qn_test_pch_kind(${t} kind)
    if(kind)
      target_precompile_headers(${t} REUSE_FROM qn_test_pch_${kind})
    endif()
  endforeach()
endfunction()
