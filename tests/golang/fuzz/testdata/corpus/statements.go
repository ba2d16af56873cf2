package p

import (
	"fmt"
	"os"
)

func f(ch chan<- int, r <-chan <-chan int) (err error) {
	defer func() { recover() }()
	go fmt.Println()
L:
	for i := 0; i < 10; i++ {
		switch x := interface{}(i).(type) {
		case int, string:
			continue L
		default:
			_ = x
			break L
		}
	}
	select {
	case v, ok := <-r:
		_, _ = v, ok
	case ch <- 1:
	default:
	}
	if v := os.Args; len(v) > 1 {
		goto End
	} else if true {
	} else {
	}
	s := []int{1, 2, 3}[1:2:3]
	_ = s
	x := struct{ A, B int }{1, 2}
	x.A++
	p := &x
	*p = x
	fmt.Printf("%v %c %q\n", 0x1p-2, '\u00e9', `raw`)
End:
	return nil
}
