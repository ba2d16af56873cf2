package p

const S = `a
b`
// c
