# catalogue_bench: registration over a generated schema, its time and receive calls per table.
add_executable(catalogue_bench ${CMAKE_CURRENT_LIST_DIR}/catalogue_bench.cpp)
target_link_libraries(catalogue_bench PRIVATE vx_vantrex vx_tabulen vx_database vx_golang vx_base)
