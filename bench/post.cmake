# post_bench: the post-processing after the generator, one pass against the two steps one by
# one, over directories of fresh model files; no database needed.
add_executable(post_bench ${CMAKE_CURRENT_LIST_DIR}/post_bench.cpp)
target_link_libraries(post_bench PRIVATE vx_vantrex vx_tabulen vx_base)
