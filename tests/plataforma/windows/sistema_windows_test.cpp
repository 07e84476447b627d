// The Windows forms of the system questions: error texts, folders, ids, and the text of paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "entorno_windows.h"
#include "plataforma/archivo.h"
#include "plataforma/sistema.h"

namespace vorlane::plataforma {
namespace {

TEST(TextoErrorEnWindows, MensajeDelSistemaSinSaltosYElCodigo) {
  // Three codes for which Windows has a sentence. The sentence depends on the system's language,
  // so the test checks its form and not its words.
  for (const int codigo : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}) {
    SCOPED_TRACE(codigo);
    const std::string texto = texto_error(codigo);
    const std::string cola = " (os error " + std::to_string(codigo) + ")";
    ASSERT_TRUE(texto.ends_with(cola)) << texto;
    // What is left after cutting off the code is the sentence alone. Windows ends its messages
    // with a line break, which must not reach the user.
    const std::string mensaje = texto.substr(0, texto.size() - cola.size());
    EXPECT_FALSE(mensaje.empty());
    EXPECT_NE(mensaje, "error desconocido");
    EXPECT_EQ(mensaje.find_first_of("\r\n"), std::string::npos) << texto;
  }
  // Windows has no message for this code, so the fixed text takes its place; 0x2FFFFFFF is
  // 805306367 in decimal.
  EXPECT_EQ(texto_error(0x2FFFFFFF), "error desconocido (os error 805306367)");
}

TEST(TextoErrorEnWindows, UltimoErrorEsElDeLaUltimaLlamada) {
  prueba::CarpetaTemporal carpeta;
  const auto abierto = Archivo::abrir_lectura(carpeta / "no-existe.iso");
  ASSERT_FALSE(abierto);
  EXPECT_EQ(abierto.error(), texto_error(ERROR_FILE_NOT_FOUND));
  ::SetLastError(ERROR_ACCESS_DENIED);
  // Reading the code must leave it as it is, since the next check asks for the same last error
  // again.
  EXPECT_EQ(codigo_ultimo_error(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ultimo_error(), texto_error(ERROR_ACCESS_DENIED));
}

TEST(TextoErrorEnWindows, FallosDeStdFilesystemConElTextoDeWindows) {
  // The standard library reports these in errno numbers; the user sees Windows' own sentence.
  prueba::CarpetaTemporal carpeta;
  std::error_code ec;
  static_cast<void>(std::filesystem::file_size(carpeta / "no-existe.iso", ec));
  ASSERT_TRUE(ec);
  EXPECT_EQ(texto_error(ec), texto_error(ERROR_FILE_NOT_FOUND));

  // A folder cannot be made beneath a regular file. This second failure is needed because ENOENT
  // and ERROR_FILE_NOT_FOUND are both 2, so the first one would pass even with the two numberings
  // confused.
  prueba::escribir_archivo(carpeta / "archivo", "x");
  std::filesystem::create_directories(carpeta / "archivo" / "dentro", ec);
  ASSERT_TRUE(ec);
  EXPECT_TRUE(texto_error(ec).ends_with(")")) << texto_error(ec);
  EXPECT_NE(texto_error(ec), texto_error(ec.value())) << "un número de errno leído como código de Windows";

  // The category decides how the number is read: one from system_category is already a Windows
  // code and needs no translation.
  EXPECT_EQ(texto_error(std::error_code(ERROR_ACCESS_DENIED, std::system_category())),
            texto_error(ERROR_ACCESS_DENIED));
}

TEST(CarpetasEnWindows, TemporalYPersonal) {
  const auto temporal = carpeta_temporal();
  EXPECT_TRUE(std::filesystem::is_directory(temporal)) << texto_de_ruta(temporal);
  {
    prueba::VariableEntorno perfil(L"USERPROFILE", L"C:\\Users\\José");
    EXPECT_EQ(carpeta_personal(), std::filesystem::path(L"C:\\Users\\Jos\u00e9"));
  }
  {
    // With the variable unset there is no answer at all, rather than an empty path that would be
    // taken as relative.
    prueba::VariableEntorno perfil(L"USERPROFILE", std::nullopt);
    EXPECT_EQ(carpeta_personal(), std::nullopt);
  }
}

TEST(ProcesoEnWindows, IdYRutaDelEjecutable) {
  EXPECT_EQ(id_proceso(), ::GetCurrentProcessId());
  const auto ruta = ruta_ejecutable();
  ASSERT_TRUE(ruta) << ruta.error();
  // Tied to the name of the test program: renaming its build target means changing this too.
  EXPECT_EQ(ruta->filename(), std::filesystem::path(L"sistema_windows_test.exe"));
  EXPECT_TRUE(std::filesystem::exists(*ruta));
}

TEST(RutasDeTextoEnWindows, UTF8EnAmbosSentidos) {
  const std::string texto = "C:\\Users\\José\\Descargas\\Vorlane USB\\imagen ñ.iso";
  const auto ruta = ruta_de_texto(texto);
  // The accents are written as escapes, so the expected UTF-16 does not depend on how the compiler
  // reads this source.
  EXPECT_EQ(ruta.native(), L"C:\\Users\\Jos\u00e9\\Descargas\\Vorlane USB\\imagen \u00f1.iso");
  EXPECT_EQ(texto_de_ruta(ruta), texto);

  // A file created through such a path is found again under its real name.
  prueba::CarpetaTemporal carpeta;
  const auto archivo = ruta_de_texto(texto_de_ruta(carpeta.ruta()) + "\\módulo ü.txt");
  ASSERT_TRUE(Archivo::crear(archivo));
  // Looked up by its wide name: had the UTF-8 bytes been read in the system's code page, the file
  // would exist under another name.
  EXPECT_TRUE(std::filesystem::exists(carpeta.ruta() / L"m\u00f3dulo \u00fc.txt"));
}

}  // namespace
}  // namespace vorlane::plataforma
