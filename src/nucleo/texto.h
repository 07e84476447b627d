#pragma once
// Small text rules shared by the parsers of outside text (tool output, headers, command lines).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// Removes ASCII white space (blank, tab, CR, LF, vertical tab, form feed) at both ends.
std::string_view recortar(std::string_view texto);

// Reads an unsigned 64-bit decimal number: one optional leading "+", then digits only, no overflow.
// Anything else, the empty text included, gives nothing.
std::optional<std::uint64_t> leer_u64(std::string_view texto);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool utf8_valido(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string utf8_con_reemplazo(std::string_view bytes);

// The lines of `texto`, split at each LF, which no line keeps (a CR before it stays); the text after
// the last LF is one more line when it is not empty. An empty text has no lines.
std::vector<std::string_view> lineas(std::string_view texto);

bool empieza_con(std::string_view texto, std::string_view prefijo);

// Equal length and equal bytes when ASCII letters are compared without regard to case.
bool iguales_sin_mayusculas(std::string_view a, std::string_view b);

// A byte count as the page shows sizes: GB of 1024³ bytes, whole from 10 GB ("16 GB"), with one
// decimal comma from 1 GB ("1,5 GB"), whole MB below ("512 MB").
std::string tamano_legible(std::uint64_t bytes);

// Lower-case hexadecimal, two digits per byte.
std::string hexadecimal(std::string_view bytes);

// A lower layer's failure (a tool's or the system's own words, often in English) put after the Spanish
// sentence that says what happened and what to do: "{frase} (Detalle: {detalle})".
std::string con_detalle(std::string_view frase, std::string_view detalle);

// A JSON reader's description of an error, without the reader's own tag in front
// ("[json.exception.parse_error.101] "): the part that names what was expected, and where.
std::string_view descripcion_sin_etiqueta(std::string_view descripcion);

}  // namespace vorlane
