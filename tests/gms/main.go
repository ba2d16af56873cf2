// Command gms runs an in-memory MySQL-protocol server for vantrex's end-to-end tests: an engine
// written independently of MySQL and MariaDB, which reports MySQL 8 version text and catalogue
// styles and logs accounts in with mysql_native_password or caching_sha2_password.
//
//	gms -sql FILE -cert PEM -key PEM -port-file FILE
//
// It listens on a free 127.0.0.1 port and writes that port to -port-file once it accepts
// connections. The accounts are "native" (mysql_native_password), "sha2"
// (caching_sha2_password) and "clear" (a server-side plugin that takes the password in clear
// text, mysql_clear_password on the wire, over TLS only), all with the password in GMS_PASSWORD
// and every privilege. SIGTERM or SIGINT stops the server.
package main

import (
	"context"
	"crypto/tls"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"os"
	"os/signal"
	"strings"
	"syscall"

	sqle "github.com/dolthub/go-mysql-server"
	"github.com/dolthub/go-mysql-server/memory"
	"github.com/dolthub/go-mysql-server/server"
	"github.com/dolthub/go-mysql-server/sql"
	"github.com/dolthub/go-mysql-server/sql/mysql_db"
)

func main() {
	sqlFile := flag.String("sql", "", "SQL file to load before accepting connections")
	certFile := flag.String("cert", "", "server certificate (PEM); no TLS without it")
	keyFile := flag.String("key", "", "server key (PEM)")
	portFile := flag.String("port-file", "", "where to write the port once the server listens")
	flag.Parse()
	password := os.Getenv("GMS_PASSWORD")
	if password == "" || *portFile == "" {
		log.Fatal("gms: GMS_PASSWORD and -port-file are required")
	}
	// The engine logs every connection and query; the tests read only what clients see.
	logOutput := io.Discard
	if os.Getenv("GMS_LOG") != "" {
		logOutput = os.Stderr
	}
	setEngineLog(logOutput)

	// Native indexes, so that primary keys show in the catalogue as indexes do on MySQL.
	pro := memory.NewDBProviderWithOpts(memory.NativeIndexProvider(true)).(*memory.DbProvider)
	engine := sqle.NewDefault(pro)
	accounts := engine.Analyzer.Catalog.MySQLDb
	// Accounts live only in memory, as the tables do.
	accounts.SetPersister(&mysql_db.NoopPersister{})
	accounts.AddRootAccount()
	// An account whose password the server wants in clear text (as LDAP or PAM accounts do).
	accounts.SetPlugins(map[string]mysql_db.PlaintextAuthPlugin{"vantrex_clear": clearPassword(password)})
	accounts.SetEnabled(true)

	ctx := rootContext(pro)
	setup := []string{
		"CREATE USER 'native'@'%' IDENTIFIED WITH mysql_native_password BY " + quote(password),
		"CREATE USER 'sha2'@'%' IDENTIFIED WITH caching_sha2_password BY " + quote(password),
		"CREATE USER 'clear'@'%' IDENTIFIED WITH vantrex_clear",
		"GRANT ALL PRIVILEGES ON *.* TO 'native'@'%'",
		"GRANT ALL PRIVILEGES ON *.* TO 'clear'@'%'",
		"GRANT ALL PRIVILEGES ON *.* TO 'sha2'@'%'",
	}
	if *sqlFile != "" {
		text, err := os.ReadFile(*sqlFile)
		if err != nil {
			log.Fatalf("gms: %v", err)
		}
		setup = append(setup, splitStatements(string(text))...)
	}
	for _, stmt := range setup {
		if err := run(ctx, engine, stmt); err != nil {
			log.Fatalf("gms: %s: %v", firstLine(stmt), err)
		}
	}

	listener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		log.Fatalf("gms: %v", err)
	}
	cfg := server.Config{Protocol: "tcp", Listener: listener}
	if *certFile != "" {
		cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
		if err != nil {
			log.Fatalf("gms: %v", err)
		}
		cfg.TLSConfig = &tls.Config{Certificates: []tls.Certificate{cert}}
	}
	srv, err := server.NewServer(cfg, engine, sql.NewContext, memory.NewSessionBuilder(pro), nil)
	if err != nil {
		log.Fatalf("gms: %v", err)
	}

	stop := make(chan os.Signal, 1)
	signal.Notify(stop, syscall.SIGTERM, syscall.SIGINT)
	go func() {
		<-stop
		srv.Close()
	}()

	port := listener.Addr().(*net.TCPAddr).Port
	// Written whole under a temporary name and renamed, so a reader never sees half a number.
	tmp := *portFile + ".tmp"
	if err := os.WriteFile(tmp, []byte(fmt.Sprintf("%d\n", port)), 0o644); err != nil {
		log.Fatalf("gms: %v", err)
	}
	if err := os.Rename(tmp, *portFile); err != nil {
		log.Fatalf("gms: %v", err)
	}
	if err := srv.Start(); err != nil && !strings.Contains(err.Error(), "closed") {
		log.Fatalf("gms: %v", err)
	}
}

// rootContext is a query context of the superuser that AddRootAccount made, so that the setup
// statements pass the privilege checks.
func rootContext(pro *memory.DbProvider) *sql.Context {
	base := sql.NewBaseSessionWithClientServer("", sql.Client{User: "root", Address: "localhost"}, 0)
	return sql.NewContext(context.Background(), sql.WithSession(memory.NewSession(base, pro)))
}

// clearPassword accepts the one password it was made with.
type clearPassword string

func (p clearPassword) Authenticate(_ *mysql_db.MySQLDb, _ string, _ *mysql_db.User, pass string) (bool, error) {
	return pass == string(p), nil
}

func run(ctx *sql.Context, engine *sqle.Engine, stmt string) error {
	_, iter, _, err := engine.Query(ctx, stmt)
	if err != nil {
		return err
	}
	_, err = sql.RowIterToRows(ctx, iter)
	return err
}

// splitStatements cuts a SQL file into statements at every ";" that ends a line. Lines that
// begin with "--" are comments. The fixtures keep to that shape, so no SQL lexer is needed.
func splitStatements(text string) []string {
	var stmts []string
	var cur strings.Builder
	for _, line := range strings.Split(text, "\n") {
		trimmed := strings.TrimSpace(line)
		if trimmed == "" || strings.HasPrefix(trimmed, "--") {
			continue
		}
		cur.WriteString(line)
		cur.WriteString("\n")
		if strings.HasSuffix(trimmed, ";") {
			stmt := strings.TrimSuffix(strings.TrimSpace(cur.String()), ";")
			stmts = append(stmts, stmt)
			cur.Reset()
		}
	}
	if rest := strings.TrimSpace(cur.String()); rest != "" {
		stmts = append(stmts, rest)
	}
	return stmts
}

func quote(s string) string {
	return "'" + strings.ReplaceAll(strings.ReplaceAll(s, `\`, `\\`), "'", `\'`) + "'"
}

func firstLine(s string) string {
	line, _, _ := strings.Cut(s, "\n")
	return line
}
