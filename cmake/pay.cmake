# Shared helpers: warnings, test registration and the installed layout, so
# folder CMakeLists stay a few lines.

# Installed layout: payhost, both plug-ins and the libraries they share sit in
# one program folder (the host loads its plug-ins from beside itself and the
# export templates from its SubDir there); bin/payhost links to it, and a
# desktop entry with its icon starts it from the menu. See host/CMakeLists.txt.
include(GNUInstallDirs)
set(PAY_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/payroll)
set(CMAKE_INSTALL_RPATH "$ORIGIN")
# The SubDir payhost passes in the host record ("report/").
set(PAY_HOST_SUBDIR "report" CACHE STRING "Sub-folder of the host program's folder that holds the templates")

# pay_install_templates(file...): template files (export templates, the report
# template) into the program folder's SubDir, where the host looks for them.
function(pay_install_templates)
  install(FILES ${ARGN} DESTINATION ${PAY_INSTALL_PROGRAM_DIR}/${PAY_HOST_SUBDIR})
endfunction()

function(pay_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()

# pay_test(NAME source... LIBS lib...) : one GoogleTest executable run headless under ctest.
function(pay_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  pay_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Qt6::Test Qt6::Widgets)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Tests find fixtures under PAY_SOURCE_DIR and the plug-ins beside themselves.
  target_compile_definitions(${name} PRIVATE PAY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_MODE PRE_TEST)
endfunction()

# Each tst_*.cpp in a test folder becomes its own executable.
function(pay_test_folder prefix)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    pay_test(${prefix}_${base} SOURCES ${src} ${PROJECT_SOURCE_DIR}/tests/test_main.cpp LIBS ${T_LIBS})
  endforeach()
endfunction()

# pay_sources_listed(target... [EXCEPT file...]): every .cpp and .h of the calling
# folder is in the explicit source list of one of the targets (or named after
# EXCEPT), so a new file cannot be left out of the build unnoticed.
function(pay_sources_listed)
  cmake_parse_arguments(S "" "" "EXCEPT" ${ARGN})
  file(GLOB present CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(listed)
  foreach(target ${S_UNPARSED_ARGUMENTS})
    get_target_property(sources ${target} SOURCES)
    list(APPEND listed ${sources})
  endforeach()
  foreach(f ${present})
    if(NOT f IN_LIST listed AND NOT f IN_LIST S_EXCEPT)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${f} is not in the source list of ${S_UNPARSED_ARGUMENTS} (${CMAKE_CURRENT_LIST_FILE})")
    endif()
  endforeach()
endfunction()
