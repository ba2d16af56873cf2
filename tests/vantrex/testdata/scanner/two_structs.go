package dbmodel

const (
	TableNameFirst  = "first"
	TableNameSecond = "second"
	TableNameNoLit  = TableNameFirst + "x"
)

type First struct {
	A int `gorm:"column:a"`
}

type (
	Alias  = First
	Other  int
	Second struct {
		B int `gorm:"column:b"`
	}
)
