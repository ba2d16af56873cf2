// The nullable = "sql" test of tests/e2e/relations_e2e_test.cpp, copied into the generated
// model package: foreign keys held in database/sql's null types and an enum in sql.Null[T] go
// in and come back through GORM's MySQL driver, Preload on both sides of a key.
package dbmodel

import (
	"database/sql"
	"os"
	"testing"

	"gorm.io/driver/mysql"
	"gorm.io/gorm"
)

func TestSQLNullKeys(t *testing.T) {
	db, err := gorm.Open(mysql.Open(os.Getenv("VX_GORM_DSN")), &gorm.Config{})
	if err != nil {
		t.Fatal(err)
	}
	tx := db.Begin()
	defer tx.Rollback()
	c := Customer{Name: "A", Tier: CustomerTierGold}
	if err := tx.Create(&c).Error; err != nil {
		t.Fatal(err)
	}
	a := Address{City: "Oslo"}
	tx.Create(&a)
	o := Order{CustomerID: c.ID, BillingAddressID: sql.NullInt32{Int32: a.ID, Valid: true}, Status: OrderStatusPaid, Channel: sql.Null[OrderChannel]{V: OrderChannelWeb, Valid: true}}
	if err := tx.Create(&o).Error; err != nil {
		t.Fatal(err)
	}
	var got Order
	if err := tx.Preload("BillingAddress").Preload("Customer").First(&got, o.ID).Error; err != nil {
		t.Fatal(err)
	}
	if got.BillingAddress == nil || got.BillingAddress.City != "Oslo" || got.Channel.V != OrderChannelWeb {
		t.Errorf("%+v", got)
	}
	var addr Address
	if err := tx.Preload("OrdersByBillingAddress").First(&addr, a.ID).Error; err != nil {
		t.Fatal(err)
	}
	if len(addr.OrdersByBillingAddress) != 1 {
		t.Errorf("%+v", addr)
	}
}
