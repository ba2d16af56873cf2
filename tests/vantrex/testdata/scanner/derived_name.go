package dbmodel

// IDModule has no table-name constant: its table name comes from its own name.
type IDModule struct {
	ID         int32  `gorm:"column:id;primaryKey" json:"id"`
	Plain      string `json:"plain"`
	NoCol      string `gorm:"primaryKey" json:"no_col"`
	Double     string "gorm:\"column:double\""
	Spaced     string `gorm:"column: x"`
	A, B       int    `gorm:"column:a_b"`
	gorm.Model `gorm:"column:embedded"`
	*Base      `gorm:"column:embedded_ptr"`
	Late       string `gorm:"type:int unsigned;column:late"`
	Cut        uint   `gorm:"column:id_module;type:int unsigned;primaryKey"`
	Lead       string `json:"lead"  gorm:"column:lead"`
}

var TableNameIgnored = "vars_do_not_count"

func (IDModule) TableName() string { return "x" }
