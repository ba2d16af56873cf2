# inputs_bench: the time and peak memory of the vantrex binary on the module's inputs that it
# reads before connecting (go.mod, the project file, the descriptor package), bounded or not;
# no database needed.
add_executable(inputs_bench ${CMAKE_CURRENT_LIST_DIR}/inputs_bench.cpp)
target_compile_definitions(inputs_bench PRIVATE VANTREX_BINARY="$<TARGET_FILE:vantrex>"
  VANTREX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(inputs_bench vantrex)
