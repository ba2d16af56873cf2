# parse_stdlib_bench: the Go parser over the whole standard library, and a 5,000-line file.
add_executable(parse_stdlib_bench ${CMAKE_CURRENT_LIST_DIR}/parse_stdlib.cpp)
target_link_libraries(parse_stdlib_bench PRIVATE vx_golang vx_base)
