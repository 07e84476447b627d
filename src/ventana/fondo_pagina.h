#pragma once
// The page's background colour (--fondo in dist/estilo.css), which the window paints from its first
// frame, before the page has drawn anything: so a window that opens dark or light shows no blank
// rectangle of another colour while the web view loads. Shared by the GTK and the WebView2 window.
#include <cstdint>
#include <string_view>

namespace vorlane {

struct ColorFondo {
  std::uint8_t rojo;
  std::uint8_t verde;
  std::uint8_t azul;
};

inline constexpr ColorFondo kFondoClaro{0xf3, 0xf6, 0xf8};
inline constexpr ColorFondo kFondoOscuro{0x1c, 0x22, 0x26};

constexpr ColorFondo fondo_pagina(bool oscuro) { return oscuro ? kFondoOscuro : kFondoClaro; }

// Whether a GTK theme makes the web view prefer a dark scheme: the application asks for the dark
// variant, or the theme is a dark one by name ("Adwaita-dark", "Adwaita:dark").
constexpr bool tema_oscuro(std::string_view nombre_tema, bool prefiere_oscuro) {
  return prefiere_oscuro || nombre_tema.ends_with("-dark") || nombre_tema.ends_with("-Dark") ||
         nombre_tema.ends_with(":dark");
}

}  // namespace vorlane
