#include "plataforma/proceso.h"

#include <windows.h>

#include <array>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "plataforma/sistema.h"
#include "plataforma/windows/manejador.h"
#include "plataforma/windows/texto_ancho.h"
#include "plataforma/windows/textos/linea_comandos.h"

namespace vorlane::plataforma {

namespace {

using windows::Manejador;

struct Tubo {
  Manejador lectura;    // stays in this process
  Manejador escritura;  // handed to the child, then closed here
};

// The write end is made inheritable; the read end never is, so the child holds no copy of it.
Resultado<Tubo> abrir_tubo() {
  SECURITY_ATTRIBUTES heredable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE lectura = nullptr;
  HANDLE escritura = nullptr;
  if (!::CreatePipe(&lectura, &escritura, &heredable, 0)) return fallo(ultimo_error());
  Tubo tubo{Manejador(lectura), Manejador(escritura)};
  if (!::SetHandleInformation(lectura, HANDLE_FLAG_INHERIT, 0)) return fallo(ultimo_error());
  return tubo;
}

Resultado<Manejador> abrir_nulo() {
  SECURITY_ATTRIBUTES heredable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nulo = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &heredable,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (nulo == INVALID_HANDLE_VALUE) return fallo(ultimo_error());
  return Manejador(nulo);
}

// The list of handles the child may inherit. Without it a child would inherit every inheritable
// handle of this process, among them the pipe ends of a tool that another thread starts at the same
// moment, and that tool's reader would not see the end of its output until this child ended too.
class AtributosHerencia {
 public:
  Resultado<void> preparar(std::array<HANDLE, 3> heredados) {
    heredados_ = heredados;
    SIZE_T tamano = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &tamano);
    memoria_ = std::make_unique<std::byte[]>(tamano);
    lista_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoria_.get());
    if (!::InitializeProcThreadAttributeList(lista_, 1, 0, &tamano)) {
      lista_ = nullptr;
      return fallo(ultimo_error());
    }
    if (!::UpdateProcThreadAttribute(lista_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, heredados_.data(),
                                     sizeof(HANDLE) * heredados_.size(), nullptr, nullptr)) {
      return fallo(ultimo_error());
    }
    return {};
  }
  ~AtributosHerencia() {
    if (lista_ != nullptr) ::DeleteProcThreadAttributeList(lista_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST lista() const { return lista_; }

 private:
  std::array<HANDLE, 3> heredados_{};
  std::unique_ptr<std::byte[]> memoria_;
  LPPROC_THREAD_ATTRIBUTE_LIST lista_ = nullptr;
};

// Reads a pipe to its end (the child and everything that inherited the write end closed it).
Resultado<void> leer_todo(HANDLE tubo, std::string& destino) {
  std::array<char, 65536> bufer;
  for (;;) {
    DWORD leidos = 0;
    if (!::ReadFile(tubo, bufer.data(), static_cast<DWORD>(bufer.size()), &leidos, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) return {};
      return fallo(texto_error(static_cast<int>(error)));
    }
    if (leidos == 0) return {};
    destino.append(bufer.data(), leidos);
  }
}

}  // namespace

Resultado<SalidaProceso> lanzar_y_esperar(const std::string& programa,
                                          const std::vector<std::string>& argumentos) {
  auto nulo = abrir_nulo();
  if (!nulo) return fallo(nulo.error());
  auto tubo_salida = abrir_tubo();
  if (!tubo_salida) return fallo(tubo_salida.error());
  auto tubo_errores = abrir_tubo();
  if (!tubo_errores) return fallo(tubo_errores.error());

  AtributosHerencia herencia;
  if (auto r = herencia.preparar({nulo->get(), tubo_salida->escritura.get(), tubo_errores->escritura.get()});
      !r) {
    return fallo(r.error());
  }

  STARTUPINFOEXW inicio{};
  inicio.StartupInfo.cb = sizeof inicio;
  inicio.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  inicio.StartupInfo.hStdInput = nulo->get();
  inicio.StartupInfo.hStdOutput = tubo_salida->escritura.get();
  inicio.StartupInfo.hStdError = tubo_errores->escritura.get();
  inicio.lpAttributeList = herencia.lista();

  // A full path is also given as the application name, so that nothing is searched for; a bare name
  // is found by the system's usual search. The command line is quoted so that each argument splits
  // back exactly as given.
  std::wstring linea = windows::a_utf16(windows::unir_linea_comandos(programa, argumentos));
  const std::wstring aplicacion = windows::a_utf16(programa);
  const bool ruta_completa = std::filesystem::path(aplicacion).is_absolute();
  PROCESS_INFORMATION proceso{};
  if (!::CreateProcessW(ruta_completa ? aplicacion.c_str() : nullptr, linea.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        nullptr, &inicio.StartupInfo, &proceso)) {
    return fallo(ultimo_error());
  }
  const Manejador hijo(proceso.hProcess);
  const Manejador hilo(proceso.hThread);

  // Only the child holds the write ends now, so the reads end when it (and anything it left running
  // with its output) is done.
  tubo_salida->escritura.cerrar();
  tubo_errores->escritura.cerrar();
  nulo->cerrar();

  // Both pipes are read at the same time, so a tool that fills one never waits on the other.
  SalidaProceso resultado;
  Resultado<void> lectura_errores;
  Resultado<void> lectura_salida;
  try {
    std::jthread lector_errores(
        [&] { lectura_errores = leer_todo(tubo_errores->lectura.get(), resultado.errores); });
    lectura_salida = leer_todo(tubo_salida->lectura.get(), resultado.salida);
  } catch (const std::system_error&) {
    // No second thread: closing the pipes makes the child's writes fail instead of blocking it.
    lectura_errores = fallo(texto_error(ERROR_NOT_ENOUGH_MEMORY));
  }
  tubo_salida->lectura.cerrar();
  tubo_errores->lectura.cerrar();

  if (::WaitForSingleObject(hijo.get(), INFINITE) == WAIT_FAILED) return fallo(ultimo_error());
  DWORD codigo = 0;
  if (!::GetExitCodeProcess(hijo.get(), &codigo)) return fallo(ultimo_error());
  if (!lectura_salida) return fallo(lectura_salida.error());
  if (!lectura_errores) return fallo(lectura_errores.error());
  resultado.codigo = static_cast<int>(codigo);
  return resultado;
}

Resultado<std::string> ruta_herramienta_sistema(const std::string& herramienta) {
  std::wstring sistema(MAX_PATH, L'\0');
  for (;;) {
    const UINT largo = ::GetSystemDirectoryW(sistema.data(), static_cast<UINT>(sistema.size()));
    if (largo == 0) return fallo(ultimo_error());
    if (largo < sistema.size()) {
      sistema.resize(largo);
      break;
    }
    sistema.resize(largo);  // too small: `largo` is the size needed, its terminator included
  }
  const std::string carpeta = windows::a_utf8(sistema);
  if (herramienta == "powershell.exe") return carpeta + "\\WindowsPowerShell\\v1.0\\" + herramienta;
  return carpeta + "\\" + herramienta;
}

}  // namespace vorlane::plataforma
