//go:build tools

// The TiDB server program that scripts/tidb builds from this module; importing it here keeps
// its dependencies in go.mod and go.sum when `go mod tidy` runs.
package tools

import _ "github.com/pingcap/tidb/cmd/tidb-server"
