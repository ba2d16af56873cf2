package dbmodel

const TableNameQ = "q"

type Q struct {
	SayHi     *int32 `gorm:"column:say\"hi" json:"say\"hi"`
	BackSlash *int32 `gorm:"column:back\\slash;not null" json:"back\\slash"`
	TabX      *int32 `gorm:"column:tab\tx" json:"tab\tx"`
	Tick      *int32 `gorm:"column:a\x60b" json:"a\x60b"`
}
