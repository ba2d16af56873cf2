package main

import (
	"io"

	"github.com/sirupsen/logrus"
)

// setEngineLog points the engine's logger (logrus) at w.
func setEngineLog(w io.Writer) {
	logrus.SetOutput(w)
}
