// The window role of the Windows program under wine: a second start while a first window process
// holds the application identifier hands over and ends with 0, before looking for the WebView2
// runtime (which wine does not have). A first start shows the missing-runtime dialog, which needs a
// display: probar_ventana_windows.sh finds and closes it on Xvfb.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plataforma/proceso.h"
#include "plataforma/windows/texto_ancho.h"

namespace vorlane {
namespace {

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

}  // namespace
}  // namespace vorlane
