package dbmodel

type Broken struct {
	Field-Name int
}
