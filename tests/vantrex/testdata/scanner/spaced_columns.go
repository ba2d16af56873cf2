package dbmodel

const TableNameR = "r"

// Names with spaces and ";", as GORM's own tag parser reads them back.
type R struct {
	OrderDate *time.Time `gorm:"column:Order Date;not null" json:"Order Date"`
	AB        *int32     `gorm:"column:a\\;b;comment:x\\; y" json:"a;b"`
	SlashSemi *int32     `gorm:"column:c\\\\;d" json:"c\\;d"`
	EndSlash  *int32     `gorm:"column:e\\" json:"e\\"`
	KeyFirst  *int32     `json:"k" gorm:"type:int unsigned;column:k"`
	BadTag    *int32     `gorm:"column:bad" json:"unterminated`
	BadBefore *int32     `json:x gorm:"column:hidden"`
}
