module vantrex

go 1.22
