package p

type T struct {
	Field-Name int
}
