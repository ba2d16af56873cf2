# The libFuzzer target for the wire client's decoders and the DSN parser. It needs clang's
# coverage instrumentation, so it is compiled by clang++ directly, apart from the project's
# own compiler:  cmake -DVANTREX_FUZZ=ON ... && cmake --build ... --target database_fuzz
#                build/default/database_fuzz -max_total_time=60 CORPUS_DIR tests/database/fuzz/seeds
# (the seeds are whole server streams made by tests/database/fuzz/make_seeds.py).
if(VANTREX_FUZZ)
  find_program(VANTREX_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14 REQUIRED)
  set(root ${PROJECT_SOURCE_DIR})
  set(fuzz_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/database/fuzz/packet_fuzz.cpp
    ${root}/database/packet.cpp ${root}/database/rows.cpp ${root}/database/dsn.cpp
    ${root}/database/dsn_params.cpp ${root}/database/handshake_packets.cpp ${root}/database/dial.cpp
    ${root}/database/duration.cpp ${root}/database/conn.cpp ${root}/database/query.cpp
    ${root}/database/handshake.cpp
    ${root}/database/auth.cpp ${root}/database/scramble.cpp ${root}/database/transport.cpp
    ${root}/database/collations.cpp ${root}/database/diag.cpp
    ${root}/base/quote.cpp ${root}/base/utf8.cpp ${root}/base/clock.cpp ${root}/base/output.cpp)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/database_fuzz
    COMMAND ${VANTREX_CLANGXX} -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined
            -isystem ${CMAKE_CURRENT_SOURCE_DIR}/database/fuzz/compat -I${root} ${fuzz_sources}
            -lssl -lcrypto -lsodium -lfmt -licuuc -o ${PROJECT_BINARY_DIR}/database_fuzz
    DEPENDS ${fuzz_sources}
    COMMENT "Building the database fuzz target with clang")
  add_custom_target(database_fuzz ALL DEPENDS ${PROJECT_BINARY_DIR}/database_fuzz)
  # A short run from the seed streams, so that ctest catches a decoder that breaks. New
  # inputs go to the first corpus directory, in the build tree, never among the seeds.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/database_fuzz_corpus)
  add_test(NAME database_fuzz_smoke
           COMMAND ${PROJECT_BINARY_DIR}/database_fuzz -runs=200000 -max_len=4096
                   ${PROJECT_BINARY_DIR}/database_fuzz_corpus
                   ${CMAKE_CURRENT_SOURCE_DIR}/database/fuzz/seeds)
  set_tests_properties(database_fuzz_smoke PROPERTIES TIMEOUT 300)
endif()
