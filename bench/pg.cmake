# pg_bench: whole PostgreSQL runs of 500, 2,000 and 10,000 tables beside MariaDB's, and 500
# tables at a 10 ms round trip.
add_executable(pg_bench ${CMAKE_CURRENT_LIST_DIR}/pg_bench.cpp)
target_compile_definitions(pg_bench PRIVATE VANTREX_BINARY="$<TARGET_FILE:vantrex>"
                                            VANTREX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_include_directories(pg_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(pg_bench PRIVATE vx_base Threads::Threads)
add_dependencies(pg_bench vantrex)
