package vantrex_test

import (
	"testing"

	"vantrex"
	"vantrex/app/model/dbmodel"
)

func TestSetReturnsNewFieldAndKeepsReceiver(t *testing.T) {
	var empty vantrex.Field
	f := empty.Set("ps_module_shop", "id_module")
	if got := f.TabCol(); got != "ps_module_shop.id_module" {
		t.Fatalf("TabCol() = %q, want %q", got, "ps_module_shop.id_module")
	}
	if got := empty.TabCol(); got != "." {
		t.Fatalf("receiver changed: TabCol() = %q, want %q", got, ".")
	}
	if f.Table() != "ps_module_shop" || f.Column() != "id_module" {
		t.Fatalf("Table/Column = %q/%q", f.Table(), f.Column())
	}
}

func TestSampleDescriptors(t *testing.T) {
	cases := []struct {
		field vantrex.Field
		want  string
	}{
		{dbmodel.PsModuleShopCols.IDModule, "ps_module_shop.id_module"},
		{dbmodel.PsModuleShopCols.IDShop, "ps_module_shop.id_shop"},
		{dbmodel.PsModuleShopCols.EnableDevice, "ps_module_shop.enable_device"},
	}
	for _, c := range cases {
		if got := c.field.TabCol(); got != c.want {
			t.Errorf("TabCol() = %q, want %q", got, c.want)
		}
	}
}
