#pragma once
// Every operation that can fail returns a value or one failure text; exceptions never cross a module
// boundary.
#include <expected>
#include <string>

namespace vorlane {

template <class T>
using Resultado = std::expected<T, std::string>;

using Fallo = std::unexpected<std::string>;

inline Fallo fallo(std::string texto) { return Fallo(std::move(texto)); }

}  // namespace vorlane
