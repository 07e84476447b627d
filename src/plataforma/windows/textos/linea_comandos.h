#pragma once
// The Windows command line: a process receives one text, which the C runtime and
// CommandLineToArgvW split back into arguments. These build that text so that every argument comes
// back exactly as given, and split it again by the same rules.
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::plataforma::windows {

// One argument as it must appear on the command line: enclosed in double quotes when it is empty or
// holds a blank or a tab; a double quote inside written as backslash plus double quote; backslashes
// directly before a double quote, or before the closing quote, doubled. Anything else unchanged.
std::string citar_argumento_windows(std::string_view argumento);

// The whole command line: the program name (in double quotes when it is empty or holds a blank or a
// tab; a program name cannot hold a double quote) and then every argument quoted as above, one blank
// between each two.
std::string unir_linea_comandos(std::string_view programa, const std::vector<std::string>& argumentos);

// The reverse, as CommandLineToArgvW reads a command line: the program name first (up to the next
// double quote when it starts with one, else up to a blank or tab, with no escapes), then the
// arguments, split at blanks and tabs outside quotes, where 2n backslashes before a double quote give
// n backslashes and open or close a quoted part, 2n+1 give n backslashes and a literal double quote,
// a pair of double quotes inside a quoted part gives one literal double quote, and backslashes before
// anything else stay as they are.
std::vector<std::string> partir_linea_comandos(std::string_view linea);

}  // namespace vorlane::plataforma::windows
