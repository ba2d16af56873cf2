// The built-in sample model (app/model/dbmodel, table ps_module_shop) as the program links it:
// its table name and its column descriptors, mirroring PsModuleShopCols of the Go package.
#pragma once

#include "vantrex/field.hpp"

namespace vantrex::dbmodel {

inline constexpr const char* TableNamePsModuleShop = "ps_module_shop";

struct PsModuleShopColsType {
  Field IDModule;
  Field IDShop;
  Field EnableDevice;
};

inline const PsModuleShopColsType PsModuleShopCols{
    Field{}.Set(TableNamePsModuleShop, "id_module"),
    Field{}.Set(TableNamePsModuleShop, "id_shop"),
    Field{}.Set(TableNamePsModuleShop, "enable_device"),
};

}  // namespace vantrex::dbmodel
