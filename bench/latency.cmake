# latency_bench: the whole run and the mariadb client's replay through a loopback latency proxy.
add_executable(latency_bench ${CMAKE_CURRENT_LIST_DIR}/latency_bench.cpp)
target_link_libraries(latency_bench PRIVATE vx_vantrex vx_tabulen vx_database vx_golang vx_base)
target_compile_definitions(latency_bench PRIVATE VANTREX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                 VANTREX_BINARY_DIR="${PROJECT_BINARY_DIR}")
if(TARGET vantrex)
  add_dependencies(latency_bench vantrex)
endif()
add_executable(latency_proxy ${CMAKE_CURRENT_LIST_DIR}/latency_proxy.cpp)
target_link_libraries(latency_proxy PRIVATE Threads::Threads)
target_include_directories(latency_proxy PRIVATE ${PROJECT_SOURCE_DIR})
