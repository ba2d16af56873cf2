package dbmodel

import "fmt"

const TableNameLonely = "lonely"

type Count int

func hello() { fmt.Println("hello") }
