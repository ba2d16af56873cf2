// The raw text of a model file: the fixed template filled in from a ModelMeta, before the
// import fix-up and gofmt. Catalogue text stays inside comments and literals: a comment with
// line feeds is written as several line comments where a block comment could be cut short.
#pragma once

#include <string>

#include "tabulen/model_meta.hpp"

namespace tabulen {

// The raw source of one model.
std::string RenderModel(const ModelMeta& meta);

}  // namespace tabulen
