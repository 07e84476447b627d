#pragma once
// Reading WinHTTP's raw response head (WINHTTP_QUERY_RAW_HEADERS_CRLF). Pure, so it is tested on
// every system.
#include <string_view>

#include "plataforma/http.h"

namespace vorlane::plataforma::windows {

// The header fields of a raw head: the status line is skipped; each "Name: value" line gives the name
// as sent and the value without blanks or tabs around it; a line starting with a blank or tab
// continues the previous value (joined by one blank); lines without a colon are ignored. Lines end
// with CR LF or LF.
CabecerasHttp leer_cabeceras_http(std::string_view crudas);

}  // namespace vorlane::plataforma::windows
