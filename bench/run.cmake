# run_bench: whole runs of the vantrex binary over generated schemas of 100 to 10,000 tables on
# the test MariaDB, next to the catalogue statements replayed by the mariadb client, a
# mariadb-dump of the schema and the child processes' own cost.
add_executable(run_bench ${CMAKE_CURRENT_LIST_DIR}/run_bench.cpp)
target_compile_definitions(run_bench PRIVATE VANTREX_BINARY="$<TARGET_FILE:vantrex>")
target_include_directories(run_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(run_bench PRIVATE vx_base)
add_dependencies(run_bench vantrex)
