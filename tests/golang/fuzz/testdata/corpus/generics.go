package p

type Number interface {
	~int | ~int64 | float64
}

type List[T any] struct {
	items []T
	next  *List[T]
}

type Pair[K comparable, V any] = struct {
	Key K
	Val V
}

type Arr [N * 2]int

type Tree[P *Node | ~[]int] struct{}

func Sum[T Number](xs ...T) (s T) {
	for _, x := range xs {
		s += x
	}
	return
}

func (l *List[T]) Push(v T) { l.items = append(l.items, v) }

var f = Sum[int]
var m = map[string]List[int]{"a": {}}
