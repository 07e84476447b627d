/*
 * Runs leer_carpeta_de_usuario over the text of a user-dirs file and checks the folder it gives
 * for one key. The text, the key and the personal folder are all passed in as arguments, so the
 * cases need no real file.
 */
#include "plataforma/linux/textos/carpetas_usuario.h"

#include <gtest/gtest.h>

namespace vorlane::plataforma {
namespace {

using Ruta = std::filesystem::path;

TEST(CarpetaDeUsuario, LineasDeUserDirs) {
  const Ruta personal = "/home/ana";
  struct Caso {
    const char* que;
    std::string texto;
    std::optional<Ruta> esperada;
  };
  // A line counts only if its value is in closed double quotes and is an absolute path or starts
  // with $HOME/. $HOMEX/d shows why the slash matters: the text begins with $HOME but names
  // another variable. Among the lines that count the last wins, so a later bad line leaves the
  // earlier folder standing.
  const Caso casos[] = {
      {"escritorio en castellano",
       "# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\nXDG_MUSIC_DIR=\"$HOME/Música\"\n",
       Ruta("/home/ana/Descargas")},
      {"ruta absoluta", "XDG_DOWNLOAD_DIR=\"/datos/ana/bajadas\"\n", Ruta("/datos/ana/bajadas")},
      {"blancos alrededor del igual y sin salto final", "  XDG_DOWNLOAD_DIR = \"$HOME/Bajadas\"",
       Ruta("/home/ana/Bajadas")},
      {"escapes y blancos dentro del nombre", R"(XDG_DOWNLOAD_DIR="$HOME/Mis \"descargas\" 2")",
       Ruta("/home/ana/Mis \"descargas\" 2")},
      {"la carpeta personal misma", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", personal},
      {"la última línea manda", "XDG_DOWNLOAD_DIR=\"$HOME/Uno\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dos\"\n",
       Ruta("/home/ana/Dos")},
      {"comentada", "# XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n", std::nullopt},
      {"otra carpeta", "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n", std::nullopt},
      {"ruta relativa", "XDG_DOWNLOAD_DIR=\"Descargas\"\n", std::nullopt},
      {"$HOME sin barra no es la carpeta personal", "XDG_DOWNLOAD_DIR=\"$HOMEX/d\"\n", std::nullopt},
      {"sin comillas", "XDG_DOWNLOAD_DIR=$HOME/Descargas\n", std::nullopt},
      {"comilla sin cerrar", "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\n", std::nullopt},
      {"una línea mala no tapa una buena", "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\nXDG_DOWNLOAD_DIR=nada\n",
       Ruta("/home/ana/Descargas")},
      {"vacío", "", std::nullopt},
  };
  for (const auto& caso : casos) {
    // The key is given as DOWNLOAD, without the XDG_ and _DIR that surround it in the file.
    EXPECT_EQ(leer_carpeta_de_usuario(caso.texto, "DOWNLOAD", personal), caso.esperada) << caso.que;
  }
}

}  // namespace
}  // namespace vorlane::plataforma
