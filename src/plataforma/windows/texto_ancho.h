#pragma once
// Windows speaks UTF-16; the rest of the program speaks UTF-8. These convert at the seam.
#include <string>
#include <string_view>

namespace vorlane::plataforma::windows {

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::wstring a_utf16(std::string_view texto);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string a_utf8(std::wstring_view texto);

}  // namespace vorlane::plataforma::windows
