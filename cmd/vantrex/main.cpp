/*
 * Calls base::IgnoreBrokenPipes first, then exits with the status cli::Main returns.
 */
#include "base/process.hpp"
#include "cmd/vantrex/run.hpp"

int main(int argc, char** argv) {
  base::IgnoreBrokenPipes();
  return cli::Main(argc, argv);
}
