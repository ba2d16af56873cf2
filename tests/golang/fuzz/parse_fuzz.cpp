// Fuzz entry for the Go scanner and parser: any bytes must give a tree or an error in the
// toolchain's form, never a crash, a hang or a tree whose declarations run backwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "golang/parser.hpp"
#include "golang/scanner.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void scanAll(std::string_view src) {
  golang::Scanner scanner(src, [](int, std::string) {});
  int last = -1;
  for (golang::Token t = scanner.Scan(); t.tok != golang::Tok::Eof; t = scanner.Scan()) {
    check(t.offset >= 0 && t.offset <= static_cast<int>(src.size()) && t.end >= t.offset);
    check(t.offset >= last || t.tok == golang::Tok::Semicolon);  // a comment's ";" comes after it
    last = t.offset;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  scanAll(src);
  auto file = golang::ParseFile("fuzz.go", src);
  if (!file) {
    check(file.error().message().rfind("fuzz.go:", 0) == 0);
    return 0;
  }
  golang::Pos prev;
  for (const golang::DeclRef& d : file->decls) {
    check(prev <= d.pos && d.pos <= d.end);
    prev = d.end;
  }
  return 0;
}
