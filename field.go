// Package vantrex holds the support type that generated column descriptors use.
package vantrex

// Field names one column of one table, as a generated column-descriptor block holds it.
type Field struct {
	table  string
	column string
}

// Set returns a new Field for the given table and column; f itself is unchanged.
func (f Field) Set(table, column string) Field {
	f.table = table
	f.column = column
	return f
}

// TabCol returns "table.column".
func (f Field) TabCol() string {
	return f.table + "." + f.column
}

// Table returns the table name.
func (f Field) Table() string { return f.table }

// Column returns the column name.
func (f Field) Column() string { return f.column }
