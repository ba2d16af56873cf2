#include "cmd/vantrex/run.hpp"

int main(int argc, char** argv) { return cli::Main(argc, argv); }
