package p

var s = `abc

func f() {}
