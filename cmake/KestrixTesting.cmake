# kx_gtest(NAME name SOURCES ... LIBS ...): one GoogleTest binary registered with ctest.
if(KESTRIX_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(kx_gtest)
  if(NOT KESTRIX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
                       ENVIRONMENT "TZ=UTC;KESTRIX_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()
