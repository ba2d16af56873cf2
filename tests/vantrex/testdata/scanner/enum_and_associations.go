package dbmodel

const TableNameTableNameX = "table_name_x"

// TableNameXStatus holds the labels of TableNameX.Status.
type TableNameXStatus string

// The labels of TableNameXStatus.
const (
	TableNameXStatusOpen TableNameXStatus = "open"
)

// TableNameX mapped from table <table_name_x>
type TableNameX struct {
	ID       int32            `gorm:"column:id;primaryKey" json:"id"`
	Status   TableNameXStatus `gorm:"column:status;not null" json:"status"`
	Customer *Customer        `gorm:"foreignKey:ID;references:ID" json:"customer,omitempty"`
	Orders   []Order          `gorm:"foreignKey:CustomerID;references:ID" json:"orders,omitempty"`
}
