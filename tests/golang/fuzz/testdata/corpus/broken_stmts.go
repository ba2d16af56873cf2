package p

func f() {
	if x := 1 {
	}
	else {}
	for k := e m {}
	go x
}
