package p

var n = []any{0x_1, 0b1.0, 1__0, 0o8, 1e, .5i, 0x1.p, '\U00110000', "\q"}
