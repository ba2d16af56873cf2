// -init: the support package and a starter project file for a module that has neither. The
// support file (field.go, built into the binary) goes into the package the blocks import by
// default, the module root, under that package's own name; when the root is a program
// (package main), into a package vantrex below it, which the starter project file then names.
// Nothing is ever replaced: a file already there refuses the whole step, and a failure part way
// removes what the step wrote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantrex {

// field.go as it stands in the module (package vantrex).
std::string_view SupportSource();

// What -init writes.
struct InitPlan {
  std::string module;        // the module path
  std::string package_dir;   // where field.go goes (absolute)
  std::string package_name;  // its package clause
  bool new_dir = false;      // package_dir is made by the step
  std::string field_path;
  std::string field_text;
  std::string config_path;  // the starter vantrex.toml
  std::string config_text;
};

// Works out the plan in the module of work_dir (go.mod at or above it, read as the run reads it).
// config: the project file's path when given (-config), else vantrex.toml beside go.mod. Fails
// before anything is written when the module has no go.mod, when field.go or the project file
// already exists, or when the package already declares Field.
base::Result<InitPlan> PlanInit(const std::string& work_dir, const std::string& config);

// Writes the plan's files (and its directory), each whole or not at all, never over anything;
// on a failure nothing of the plan is left. The paths written, in order.
base::Result<std::vector<std::string>> WriteInit(const InitPlan& plan);

// The support file with another package clause.
std::string SupportFileFor(const std::string& package_name);

// The starter project file: every key commented out, with what it does; descriptors_package
// is written as a live key when not empty.
std::string StarterProjectFile(const std::string& descriptors_package);

}  // namespace vantrex
