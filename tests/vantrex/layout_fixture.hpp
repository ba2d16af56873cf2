// The run's layout for a step under test, resolved from the settings and the current working
// directory at the moment of the call, as a run resolves it before its first step.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrex/run_layout.hpp"

namespace vantrex_test {

// A pattern that does not compile stays in the layout for the step to report.
inline vantrex::RunLayout LayoutOf(const vantrex::GenConfig& cfg,
                                   std::vector<std::string> tables = {}) {
  auto layout = vantrex::ResolveLayout(cfg);
  EXPECT_TRUE(layout.has_value());
  if (!layout) return {};
  (void)vantrex::CompilePatterns(cfg, *layout);
  vantrex::UseChosenTables(*layout, std::move(tables));
  return *layout;
}

}  // namespace vantrex_test
