// Go-style quoting of text for users: the %q form of Go's fmt (strconv.Quote) and the value
// quoting of a structured log record (bare when safe, else %q).
#pragma once

#include <string>
#include <string_view>

namespace base {

// The text between double quotes with Go's escapes: \" and \\, \a \b \f \n \r \t \v,
// \xNN for other control bytes and invalid UTF-8, \uNNNN / \UNNNNNNNN for other
// non-printable runes; printable runes (also outside ASCII) as they are.
std::string GoQuote(std::string_view text);

// A log-record attribute value: the text bare when it is non-empty and holds no control
// character, space, '=', '"' or non-ASCII rune that is invalid UTF-8, a Unicode space or not
// printable; otherwise GoQuote(text).
std::string RecordValue(std::string_view text);

// Text from outside (a server's error message, a catalogue name) made safe for a terminal:
// control characters (C0, DEL, C1) and invalid UTF-8 are written as Go escapes them (\n, \t,
// \x1b, \u009b, \xff), so that they cannot move the cursor, clear the screen or set the
// title. Everything else, quotes and backslashes included, stays as it is.
std::string EscapeControls(std::string_view text);

// Whether a rune is printable in Go's sense (unicode.IsPrint: letters, marks, numbers,
// punctuation, symbols and the ASCII space).
bool IsPrintRune(char32_t rune);

}  // namespace base
