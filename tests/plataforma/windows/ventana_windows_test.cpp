// The window role of the Windows program under wine, which has no WebView2 runtime: a second start
// while a first window process holds the application identifier hands over and ends with 0 before
// looking for the runtime; a first start ends with the line on standard error and a non-zero code.
// (With a display, the missing-runtime dialog is found and closed by probar_ventana_windows.sh.)
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plataforma/proceso.h"
#include "plataforma/windows/texto_ancho.h"

namespace vorlane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(VentanaEnWindows, UnaSegundaVentanaCedeALaPrimeraYTerminaConCero) {
  // The first window process, as far as the identifier goes: this test holds its mutex.
  HANDLE primera =
      ::CreateMutexW(nullptr, FALSE, (L"Local\\" + plataforma::windows::a_utf16(VORLANE_ID)).c_str());
  ASSERT_NE(primera, nullptr);
  const std::vector<std::vector<std::string>> arranques = {{}, {"C:\\imagen.iso"}};
  for (const auto& argumentos : arranques) {
    const auto salida = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, argumentos);
    ASSERT_TRUE(salida) << salida.error();
    EXPECT_EQ(salida->codigo, 0);
    EXPECT_EQ(salida->errores, "");
  }
  ::CloseHandle(primera);
}

TEST(VentanaEnWindows, SinElRuntimeNoSeAbreYLoDiceEnErrores) {
  const auto salida = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, {});
  ASSERT_TRUE(salida) << salida.error();
  EXPECT_NE(salida->codigo, 0);
  EXPECT_THAT(salida->errores,
              StartsWith("no se pudo abrir Vorlane USB: falta el componente WebView2 Runtime"));
  EXPECT_THAT(salida->errores, HasSubstr("https://developer.microsoft.com/microsoft-edge/webview2/"));
}

}  // namespace
}  // namespace vorlane
