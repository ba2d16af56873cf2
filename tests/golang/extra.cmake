# The scanner and parser fuzz target. With clang and VANTREX_FUZZ=ON it is a libFuzzer binary
# (golang_fuzz) whose smoke test mutates the seed corpus for a few seconds; otherwise the same
# entry runs once per seed file (golang_fuzz_seeds), which the asan preset runs under its
# sanitizers. libstdc++ 12 shows std::expected only to compilers that report C++20 concepts
# in full, so clang before 19 is told so; a fuzz build is configured like this:
#
#   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREX_FUZZ=ON \
#     -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
#     "-DCMAKE_CXX_FLAGS=-U__cpp_concepts -D__cpp_concepts=202002L"
#   cmake --build build/fuzz --target golang_fuzz && ctest --test-dir build/fuzz -R golang_fuzz
set(golang_fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/golang/fuzz)
if(VANTREX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # the parser's own sources, instrumented for coverage (the toolchain bridge is left out)
  file(GLOB golang_fuzz_lib CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/golang/*.cpp)
  list(FILTER golang_fuzz_lib EXCLUDE REGEX "/gofmt\\.cpp$")
  add_executable(golang_fuzz ${golang_fuzz_dir}/parse_fuzz.cpp ${golang_fuzz_lib})
  target_include_directories(golang_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(golang_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(golang_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(golang_fuzz PRIVATE vx_base)
  set(golang_fuzz_work ${CMAKE_CURRENT_BINARY_DIR}/golang_fuzz_corpus)
  file(MAKE_DIRECTORY ${golang_fuzz_work})  # new inputs go here, never into the sources
  add_test(NAME golang_fuzz_smoke
           COMMAND golang_fuzz -max_total_time=15 -max_len=8192 -timeout=5
                   ${golang_fuzz_work} ${golang_fuzz_dir}/testdata/corpus)
else()
  add_executable(golang_fuzz_seeds ${golang_fuzz_dir}/parse_fuzz.cpp ${golang_fuzz_dir}/seed_driver.cpp)
  target_link_libraries(golang_fuzz_seeds PRIVATE vx_golang)
  add_test(NAME golang_fuzz_seeds COMMAND golang_fuzz_seeds ${golang_fuzz_dir}/testdata/corpus)
endif()
