# The TDS test server as a library, for the tests and for the benchmarks that measure the
# SQL Server paths against it.
add_library(rowferry_tds_test_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tds_test_server.cpp ${CMAKE_CURRENT_LIST_DIR}/tds_wire.cpp)
target_include_directories(rowferry_tds_test_server PUBLIC ${PROJECT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(rowferry_tds_test_server PUBLIC Threads::Threads)
