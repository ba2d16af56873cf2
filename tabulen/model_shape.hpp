// The shape check of a parsed model file: the text that was rendered must declare exactly what
// the model describes, so that catalogue text which slipped out of a comment or a literal
// fails the file instead of compiling into code nobody wrote.
#pragma once

#include <string>

#include "base/result.hpp"
#include "golang/ast.hpp"
#include "tabulen/model_meta.hpp"

namespace tabulen {

// Passes when file holds exactly: the package clause of meta.Package; the template's imports;
// one const TableName<S> whose value is the table name; one type S struct with the fields'
// names, types and tags in order; and one method TableName on *S. Errors read
// "path:line:col: message" at the first declaration that differs.
base::Status CheckModelShape(const std::string& path, const golang::File& file,
                             const ModelMeta& meta);

}  // namespace tabulen
