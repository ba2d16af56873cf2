// The PostgreSQL relations test of tests/e2e/relations_e2e_test.cpp, copied into the generated
// model package: GORM's parser sees every association with its keys, a Preload round trip
// through GORM's PostgreSQL driver reads back what was inserted, and every label of the shared
// enum type comes back as its constant.
package dbmodel

import (
	"os"
	"sync"
	"testing"

	"gorm.io/driver/postgres"
	"gorm.io/gorm"
	"gorm.io/gorm/schema"
)

func TestGormSeesEveryRelation(t *testing.T) {
	relations := []struct {
		model            any
		field            string
		kind             schema.RelationshipType
		foreign, primary string
	}{
		{&Order{}, "Customer", schema.BelongsTo, "orders.customer_id", "customers.id"},
		{&Order{}, "OrderItems", schema.HasMany, "order_items.order_id", "orders.id"},
		{&OrderItem{}, "Order", schema.BelongsTo, "order_items.order_id", "orders.id"},
		{&Customer{}, "Orders", schema.HasMany, "orders.customer_id", "customers.id"},
		{&Customer{}, "CustomerProfile", schema.HasOne, "customer_profiles.customer_id", "customers.id"},
		{&CustomerProfile{}, "Customer", schema.BelongsTo, "customer_profiles.customer_id", "customers.id"},
		{&Category{}, "Parent", schema.BelongsTo, "categories.parent_id", "categories.id"},
		{&Category{}, "Categories", schema.HasMany, "categories.parent_id", "categories.id"},
	}
	cache := &sync.Map{}
	count := map[string]int{}
	for _, r := range relations {
		s, err := schema.Parse(r.model, cache, schema.NamingStrategy{})
		if err != nil {
			t.Fatalf("%T: %v", r.model, err)
		}
		count[s.Name]++
		got, ok := s.Relationships.Relations[r.field]
		if !ok || got.Type != r.kind || len(got.References) != 1 {
			t.Errorf("%s.%s: %+v", s.Name, r.field, got)
			continue
		}
		ref := got.References[0]
		if f := ref.ForeignKey.Schema.Table + "." + ref.ForeignKey.DBName; f != r.foreign {
			t.Errorf("%s.%s: foreign key %s, want %s", s.Name, r.field, f, r.foreign)
		}
		if p := ref.PrimaryKey.Schema.Table + "." + ref.PrimaryKey.DBName; p != r.primary {
			t.Errorf("%s.%s: primary key %s, want %s", s.Name, r.field, p, r.primary)
		}
	}
	for _, m := range []any{&Order{}, &OrderItem{}, &Customer{}, &CustomerProfile{}, &Category{}, &Slot{}, &Stock{}} {
		s, _ := schema.Parse(m, cache, schema.NamingStrategy{})
		n := 0
		for name := range s.Relationships.Relations {
			if name[0] != '_' { // the other side's relation, which GORM records here too
				n++
			}
		}
		if n != count[s.Name] {
			t.Errorf("%s: %d relations, want %d", s.Name, n, count[s.Name])
		}
	}
}

func TestPreloadReadsBackWhatWasInserted(t *testing.T) {
	dsn := os.Getenv("VX_GORM_DSN")
	if dsn == "" {
		t.Skip("no VX_GORM_DSN")
	}
	db, err := gorm.Open(postgres.Open(dsn), &gorm.Config{})
	if err != nil {
		t.Fatal(err)
	}
	tx := db.Begin()
	defer tx.Rollback()
	must := func(err error) {
		t.Helper()
		if err != nil {
			t.Fatal(err)
		}
	}
	ada := Customer{Name: "Ada"}
	must(tx.Create(&ada).Error)
	must(tx.Create(&CustomerProfile{CustomerID: ada.ID}).Error)
	order := Order{CustomerID: ada.ID, Status: OrderStatusIts}
	must(tx.Create(&order).Error)
	paid := OrderStatusPaid
	must(tx.Create(&[]OrderItem{{OrderID: order.ID, Sku: "a", State: &paid}, {OrderID: order.ID, Sku: "b"}}).Error)
	root := Category{Name: "root"}
	must(tx.Create(&root).Error)
	must(tx.Create(&Category{Name: "leaf", ParentID: &root.ID}).Error)

	var got Order
	must(tx.Preload("Customer.CustomerProfile").Preload("OrderItems").First(&got, order.ID).Error)
	if got.Customer == nil || got.Customer.Name != "Ada" || got.Customer.CustomerProfile == nil ||
		len(got.OrderItems) != 2 || got.Status != OrderStatusIts {
		t.Errorf("order read back as %+v", got)
	}
	var tree Category
	must(tx.Preload("Categories.Parent").First(&tree, root.ID).Error)
	if len(tree.Categories) != 1 || tree.Categories[0].Parent == nil || tree.Categories[0].Parent.Name != "root" {
		t.Errorf("category read back as %+v", tree)
	}
	for _, status := range []OrderStatus{OrderStatusPending, OrderStatusPaid, OrderStatusInProgress, OrderStatusEmpty, OrderStatusIts} {
		must(tx.Model(&OrderItem{}).Where("sku = ?", "b").Update("state", status).Error)
		var back OrderItem
		must(tx.Where("state = ? AND sku = ?", status, "b").First(&back).Error)
		if back.State == nil || *back.State != status {
			t.Errorf("state %q read back as %v", status, back.State)
		}
	}
}
