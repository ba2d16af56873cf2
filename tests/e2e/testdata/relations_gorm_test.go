// The relations test of tests/e2e/relations_e2e_test.cpp, copied into the generated model
// package: GORM's own parser must see every association the schema's foreign keys give, with
// the right kind and keys, and no other; a Preload round trip through GORM's MySQL driver reads
// back what was inserted, and every enum label goes in and comes back as its constant.
package dbmodel

import (
	"os"
	"sort"
	"sync"
	"testing"

	"gorm.io/driver/mysql"
	"gorm.io/gorm"
	"gorm.io/gorm/schema"
)

type relation struct {
	model   any
	field   string
	kind    schema.RelationshipType
	foreign string // table.column of the foreign key
	primary string // table.column it references
}

var relations = []relation{
	{&Order{}, "Customer", schema.BelongsTo, "orders.customer_id", "customers.id"},
	{&Order{}, "BillingAddress", schema.BelongsTo, "orders.billing_address_id", "addresses.id"},
	{&Order{}, "ShippingAddress", schema.BelongsTo, "orders.shipping_address_id", "addresses.id"},
	{&Order{}, "OrderItems", schema.HasMany, "order_items.order_id", "orders.id"},
	{&OrderItem{}, "Order", schema.BelongsTo, "order_items.order_id", "orders.id"},
	{&Customer{}, "Orders", schema.HasMany, "orders.customer_id", "customers.id"},
	{&Customer{}, "CustomerProfile", schema.HasOne, "customer_profiles.customer_id", "customers.id"},
	{&Customer{}, "Stock", schema.HasMany, "stock.customer_id", "customers.id"},
	{&CustomerProfile{}, "Customer", schema.BelongsTo, "customer_profiles.customer_id", "customers.id"},
	{&Address{}, "OrdersByBillingAddress", schema.HasMany, "orders.billing_address_id", "addresses.id"},
	{&Address{}, "OrdersByShippingAddress", schema.HasMany, "orders.shipping_address_id", "addresses.id"},
	{&Category{}, "ParentRef", schema.BelongsTo, "categories.parent_id", "categories.id"},
	{&Category{}, "Categories", schema.HasMany, "categories.parent_id", "categories.id"},
	{&Stock{}, "Customer", schema.BelongsTo, "stock.customer_id", "customers.id"},
}

func TestGormSeesEveryRelation(t *testing.T) {
	cache := &sync.Map{}
	seen := map[string][]string{}
	for _, r := range relations {
		s, err := schema.Parse(r.model, cache, schema.NamingStrategy{})
		if err != nil {
			t.Fatalf("%T: %v", r.model, err)
		}
		got, ok := s.Relationships.Relations[r.field]
		if !ok {
			t.Errorf("%s.%s: no relation", s.Name, r.field)
			continue
		}
		seen[s.Name] = append(seen[s.Name], r.field)
		if got.Type != r.kind {
			t.Errorf("%s.%s: %s, want %s", s.Name, r.field, got.Type, r.kind)
		}
		if len(got.References) != 1 {
			t.Errorf("%s.%s: %d references", s.Name, r.field, len(got.References))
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
	for _, m := range []any{&Order{}, &OrderItem{}, &Customer{}, &CustomerProfile{}, &Address{}, &Category{}, &Stock{}, &Slot{}, &OrderStatus{}} {
		s, _ := schema.Parse(m, cache, schema.NamingStrategy{})
		var all []string
		for name := range s.Relationships.Relations {
			if name[0] == '_' {
				continue // the other side's relation, which GORM records on this schema too
			}
			all = append(all, name)
		}
		sort.Strings(all)
		want := append([]string(nil), seen[s.Name]...)
		sort.Strings(want)
		if len(all) != len(want) {
			t.Errorf("%s: relations %v, want %v", s.Name, all, want)
		}
	}
}

func TestPreloadReadsBackWhatWasInserted(t *testing.T) {
	dsn := os.Getenv("VX_GORM_DSN")
	if dsn == "" {
		t.Skip("no VX_GORM_DSN")
	}
	db, err := gorm.Open(mysql.Open(dsn), &gorm.Config{})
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
	ada := Customer{Name: "Ada", Tier: CustomerTierGold}
	must(tx.Create(&ada).Error)
	must(tx.Create(&CustomerProfile{CustomerID: ada.ID}).Error)
	home, work := Address{City: "Oslo"}, Address{City: "Bergen"}
	must(tx.Create(&home).Error)
	must(tx.Create(&work).Error)
	order := Order{CustomerID: ada.ID, BillingAddressID: &home.ID, ShippingAddressID: &work.ID, Status: OrderStatusEnumBackSlash}
	must(tx.Create(&order).Error)
	must(tx.Create(&[]OrderItem{{OrderID: order.ID, Sku: "a", Qty: 1}, {OrderID: order.ID, Sku: "b", Qty: 2}}).Error)
	root := Category{Name: "root"}
	must(tx.Create(&root).Error)
	must(tx.Create(&Category{Name: "leaf", ParentID: &root.ID}).Error)

	var got Order
	must(tx.Preload("Customer").Preload("OrderItems").Preload("BillingAddress").Preload("ShippingAddress").
		First(&got, order.ID).Error)
	if got.Customer == nil || got.Customer.Name != "Ada" || len(got.OrderItems) != 2 ||
		got.BillingAddress == nil || got.BillingAddress.City != "Oslo" ||
		got.ShippingAddress == nil || got.ShippingAddress.City != "Bergen" || got.Status != OrderStatusEnumBackSlash {
		t.Errorf("order read back as %+v", got)
	}
	var customer Customer
	must(tx.Preload("Orders.OrderItems").Preload("CustomerProfile").First(&customer, ada.ID).Error)
	if len(customer.Orders) != 1 || len(customer.Orders[0].OrderItems) != 2 || customer.CustomerProfile == nil ||
		customer.CustomerProfile.CustomerID != ada.ID || customer.Tier != CustomerTierGold {
		t.Errorf("customer read back as %+v", customer)
	}
	var tree Category
	must(tx.Preload("Categories").First(&tree, root.ID).Error)
	if len(tree.Categories) != 1 || tree.Categories[0].Name != "leaf" {
		t.Errorf("category read back as %+v", tree)
	}
	var leaf Category
	must(tx.Preload("ParentRef").First(&leaf, tree.Categories[0].ID).Error)
	if leaf.ParentRef == nil || leaf.ParentRef.Name != "root" {
		t.Errorf("leaf read back as %+v", leaf)
	}
	// Every label goes in and comes back as its constant, found by it.
	for _, status := range []OrderStatusEnum{OrderStatusEnumPending, OrderStatusEnumPaid, OrderStatusEnumInProgress,
		OrderStatusEnumInProgress_4, OrderStatusEnumEmpty, OrderStatusEnum2Fa, OrderStatusEnumIts,
		OrderStatusEnumBackSlash, OrderStatusEnumQuoTe, OrderStatusEnumValue10} {
		must(tx.Model(&Order{}).Where("id = ?", order.ID).Update("status", status).Error)
		var back Order
		must(tx.Where("status = ? AND id = ?", status, order.ID).First(&back).Error)
		if back.Status != status {
			t.Errorf("status %q read back as %q", status, back.Status)
		}
	}
}
