// The model generator of one run: builds a ModelMeta per selected table from the catalogue,
// then renders, fixes imports, formats and writes one file per model, several at a time.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/session.hpp"
#include "tabulen/model/model_field.hpp"

namespace tabulen {

// A fatal stop of the generator: abandons the run; main writes what() and exits with 2.
class FatalStop : public std::runtime_error {
 public:
  explicit FatalStop(const std::string& text) : std::runtime_error(text) {}
};

struct Config {
  std::string OutPath;
  std::string ModelPkgPath;
  bool FieldNullable = false;
  bool FieldWithIndexTag = false;

  // Revises the settings in place; fails when the working directory can't be determined.
  base::Status Revise();
};

struct ModelMeta {
  std::string TableName;
  std::string ModelStructName;
  std::string FileName;
  std::string TableComment;
  std::string Package;
  std::vector<model::ModelField> Fields;
  std::vector<std::string> ModelMethods;  // always {"TableName"}
};

class Generator {
 public:
  // Throws FatalStop("create generator fail: ...") when the settings can't be revised.
  explicit Generator(Config config);

  void UseDB(database::DatabaseSession* db);
  // Throws FatalStop("generate struct fail") after the session's error line.
  ModelMeta GenerateModel(const std::string& table);
  // Throws FatalStop("generate model struct fail") after the session's error line.
  void Execute();

  const Config& config() const { return config_; }

 private:
  Config config_;
  database::DatabaseSession* db_ = nullptr;
  std::map<std::string, ModelMeta> registry_;
};

std::unique_ptr<Generator> NewGenerator(Config config);

}  // namespace tabulen
