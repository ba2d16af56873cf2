# generator_bench: Execute over a generated 500-table schema on the test MariaDB, against the
# cost of the child processes each file needs.
add_executable(generator_bench ${CMAKE_CURRENT_LIST_DIR}/generator_bench.cpp)
target_link_libraries(generator_bench PRIVATE vx_vantrex vx_tabulen vx_database vx_golang vx_base)
