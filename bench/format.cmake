# format_bench: formatting one model file in-process against the toolchain's gofmt child.
add_executable(format_bench ${CMAKE_CURRENT_LIST_DIR}/format_bench.cpp)
target_link_libraries(format_bench PRIVATE vx_tabulen vx_golang vx_base)
