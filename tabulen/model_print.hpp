// The in-process formatter of model files: the bytes gofmt gives for a model's text after the
// import fix-up, printed from the model itself, with no child process. It knows the template's
// shapes exactly and declines everything else, which then goes to the toolchain's gofmt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "golang/ast.hpp"
#include "tabulen/model_meta.hpp"

namespace tabulen {

// The formatted file for meta, whose rendered text is raw and whose parse, having passed the
// shape check, is file. passes is how many gofmt passes the result stands for at most: 1, or
// more to follow block comments, which gofmt re-indents on every pass, to their fixed point
// (the passes stop early once a pass changes nothing). nullopt when raw is not what the template
// renders for meta, or when the text holds a shape the printer does not know exactly.
std::optional<std::string> PrintModel(std::string_view raw, const golang::File& file,
                                      const ModelMeta& meta, int passes);

}  // namespace tabulen
