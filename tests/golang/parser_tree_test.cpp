// The tree callers read: declarations with positions, specs, struct fields with raw tags,
// receivers, qualifiers and comments, compared with a canonical dump.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "golang/parser.hpp"

namespace {

std::string at(golang::Pos p) { return fmt::format("{}:{}", p.line, p.col); }

// Turns the tree into text so that a single comparison covers it. The decls list gives source
// order: each entry names a kind and an index into either funcs or gen_decls. Spec ranges and
// field starts are printed with the names, so a shifted position shows up as well as a wrong name.
std::string dump(const golang::File& f) {
  std::string out = "package " + f.package_name + " @" + at(f.package_pos) + "\n";
  for (const golang::DeclRef& d : f.decls) {
    out += fmt::format("decl {}-{}\n", at(d.pos), at(d.end));
    if (d.kind == golang::DeclRef::Kind::Func) {
      const golang::FuncDecl& fn = f.funcs[d.index];
      out += " func " + fn.name + (fn.receiver_type ? " recv=" + *fn.receiver_type : "") + "\n";
      continue;
    }
    const golang::GenDecl& g = f.gen_decls[d.index];
    out += g.parenthesized ? " (grouped)\n" : "";
    for (const auto& i : g.imports) {
      out += fmt::format(" import name={} path={} {}-{}\n", i.name, i.path, at(i.pos), at(i.end));
    }
    for (const auto& v : g.values) {
      out += " value";
      for (const auto& n : v.names) out += " " + n;
      if (v.type_text) out += " type=" + *v.type_text;
      // "lit" marks a value that is one basic literal and "expr" anything else, so 1 prints as
      // lit=1 and A + 1 as an expression.
      for (const auto& e : v.values) out += (e.is_basic_lit ? " lit=" : " expr=") + e.text;
      out += "\n";
    }
    for (const auto& t : g.types) {
      // The equals sign appears for any type that is not a struct, so "List = []T" is a
      // definition; only the word alias marks a real alias such as Num. Type parameters are not
      // printed.
      out += " type " + t.name + (t.is_alias ? " alias" : "") +
             (t.is_struct ? " struct" : " = " + t.type_text) + "\n";
      for (const auto& fl : t.fields) {
        // An embedded field has no names, so its type in braces follows directly. The braces keep
        // names and type apart: "field List {[4]List[int]}" is a named array field, "field
        // {List[int]}" an embedded generic type.
        out += "  field";
        for (const auto& n : fl.names) out += " " + n;
        out += " {" + fl.type_text + "}" + (fl.tag ? " tag=" + *fl.tag : "") + " @" + at(fl.pos) +
               "\n";
      }
    }
  }
  out += "qualifiers:";
  for (const auto& q : f.qualifiers) out += " " + q;
  out += "\ncomments:";
  for (const auto& c : f.comments) out += fmt::format(" [{}]{}-{}", c.text, at(c.pos), at(c.end));
  return out + "\n";
}

// The source gathers look-alike forms in one file: List[T any] is generic while Arr [N]int is an
// array, and the dot and blank imports keep their names.
TEST(ParseFile, TreeOfDeclarations) {
  const std::string src =
      "// Package doc.\r\n"
      "package shop\n"
      "\n"
      "import (\n"
      "\t\"time\"\n"
      "\tg \"gorm.io/gorm\"\n"
      "\t. \"strings\"\n"
      "\t_ \"embed\"\n"
      ")\n"
      "\n"
      "const TableNameShop = `shop`\n"
      "\n"
      "const (\n"
      "\tA, B = 1, \"b\"\n"
      "\tC     = A + 1 /* sum */\n"
      "\tD\n"
      ")\n"
      "\n"
      "var x, y int\n"
      "\n"
      "type Shop struct {\n"
      "\tID, Ref int64 `gorm:\"column:id\"`\n"
      "\tg.Model\n"
      "\t*Base \"embedded\"\n"
      "\tAt    time.Time\n"
      "\tList  [4]List[int]\n"
      "\tList[int]\n"
      "}\n"
      "\n"
      "type (\n"
      "\tList[T any] []T\n"
      "\tNum = int\n"
      "\tArr [N]int\n"
      ")\n"
      "\n"
      "func (*Shop) TableName() string { return TableNameShop }\n"
      "\n"
      "func (l List[T]) Len() int { return len(l) }\n"
      "\n"
      "func Map[T, U any](s []T, f func(T) U) []U {\n"
      "\tvar out []U\n"
      "\tfor _, v := range s {\n"
      "\t\tout = append(out, f(v))\n"
      "\t}\n"
      "\treturn fmt.Sprint(out, os.Args)  // fmt and os are not imported: still qualifiers\n"
      "}\n";
  auto file = golang::ParseFile("shop.go", src);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // End positions are exclusive, so a group closed by a parenthesis at 9:1 ends at 9:2. The first
  // comment has 15 characters but ends at column 17, because its range still covers the carriage
  // return that its text has lost. D has no value of its own and prints bare: the repeated
  // expression is not filled in. Qualifiers come out in alphabetical order, not in order of use,
  // and include those from function bodies.
  EXPECT_EQ(dump(*file),
            "package shop @2:1\n"
            "decl 4:1-9:2\n"
            " (grouped)\n"
            " import name= path=time 5:2-5:8\n"
            " import name=g path=gorm.io/gorm 6:2-6:18\n"
            " import name=. path=strings 7:2-7:13\n"
            " import name=_ path=embed 8:2-8:11\n"
            "decl 11:1-11:29\n"
            " value TableNameShop lit=`shop`\n"
            "decl 13:1-17:2\n"
            " (grouped)\n"
            " value A B lit=1 lit=\"b\"\n"
            " value C expr=A + 1\n"
            " value D\n"
            "decl 19:1-19:13\n"
            " value x y type=int\n"
            "decl 21:1-28:2\n"
            " type Shop struct\n"
            "  field ID Ref {int64} tag=`gorm:\"column:id\"` @22:2\n"
            "  field {g.Model} @23:2\n"
            "  field {*Base} tag=\"embedded\" @24:2\n"
            "  field At {time.Time} @25:2\n"
            "  field List {[4]List[int]} @26:2\n"
            "  field {List[int]} @27:2\n"
            "decl 30:1-34:2\n"
            " (grouped)\n"
            " type List = []T\n"
            " type Num alias = int\n"
            " type Arr = [N]int\n"
            "decl 36:1-36:57\n"
            " func TableName recv=*Shop\n"
            "decl 38:1-38:45\n"
            " func Len recv=List[T]\n"
            "decl 40:1-46:2\n"
            " func Map\n"
            "qualifiers: fmt g os time\n"
            "comments: [// Package doc.]1:1-1:17 [/* sum */]15:16-15:25"
            " [// fmt and os are not imported: still qualifiers]45:35-45:83\n");
  // The flat list on the file holds the four imports that also sit in the grouped declaration.
  EXPECT_EQ(file->imports.size(), 4u);
  // as in Go's token.File, no line starts at the very end of the source
  EXPECT_EQ(file->end, (golang::Pos{46, 3}));
}

// Covers both a carriage return before a newline and a lone one inside a tag: "v\r" becomes "v".
// Dropping them must not disturb the tokens around them, so the constant and the struct still
// parse as two declarations.
TEST(ParseFile, CarriageReturnsLeaveRawStringsAndComments) {
  auto file = golang::ParseFile("cr.go",
                                "package p\r\n\r\nconst S = `a\r\nb`\r\n\r\n/* x\r\ny */\r\n"
                                "type T struct {\r\n\tF int `k:\"v\r\"`\r\n}\r\n");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->gen_decls[0].values[0].values[0].text, "`a\nb`");
  EXPECT_EQ(file->comments[0].text, "/* x\ny */");
  EXPECT_EQ(file->gen_decls[1].types[0].fields[0].tag, "`k:\"v\"`");
}

}  // namespace
