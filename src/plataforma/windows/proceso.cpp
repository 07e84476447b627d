#include "plataforma/proceso.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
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

using Reloj = std::chrono::steady_clock;

// How long the readers of a program ended on its deadline are given to see the end of its output.
constexpr auto kEsperaTrasTerminar = std::chrono::seconds(2);

// One pipe read to its end on a thread of its own, which owns the pipe and this state: a program
// ended on its deadline may have left something holding the pipe, and its reader is then left
// behind instead of being waited for.
struct LecturaAparte {
  Manejador tubo;
  std::mutex candado;
  std::condition_variable avisar;
  std::string texto;
  Resultado<void> resultado;
  bool terminada = false;

  static Resultado<std::shared_ptr<LecturaAparte>> empezar(Manejador tubo) {
    auto lectura = std::make_shared<LecturaAparte>();
    lectura->tubo = std::move(tubo);
    try {
      std::thread([lectura] {
        std::string leido;
        auto r = leer_todo(lectura->tubo.get(), leido);
        lectura->tubo.cerrar();
        const std::lock_guard<std::mutex> guardia(lectura->candado);
        lectura->texto = std::move(leido);
        lectura->resultado = std::move(r);
        lectura->terminada = true;
        lectura->avisar.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return fallo(texto_error(ERROR_NOT_ENOUGH_MEMORY));
    }
    return lectura;
  }

  // Whether the reading ended by `limite`.
  bool esperar(Reloj::time_point limite) {
    std::unique_lock<std::mutex> guardia(candado);
    return avisar.wait_until(guardia, limite, [this] { return terminada; });
  }
};

// The run of a program with a deadline: started suspended, put in a job object of its own (so that
// ending the job ends whatever it started too), then let go.
Resultado<SalidaProceso> esperar_con_plazo(const PROCESS_INFORMATION& proceso, const Manejador& trabajo,
                                           Manejador salida, Manejador errores, Reloj::time_point limite) {
  const Manejador hijo(proceso.hProcess);
  const Manejador hilo(proceso.hThread);
  auto lectura_salida = LecturaAparte::empezar(std::move(salida));
  auto lectura_errores = LecturaAparte::empezar(std::move(errores));
  const auto terminar = [&] {
    if (!trabajo || !::TerminateJobObject(trabajo.get(), 1)) ::TerminateProcess(hijo.get(), 1);
  };
  if (!lectura_salida || !lectura_errores) {
    terminar();
    return fallo(texto_error(ERROR_NOT_ENOUGH_MEMORY));
  }
  ::ResumeThread(hilo.get());

  const auto resta = std::chrono::ceil<std::chrono::milliseconds>(limite - Reloj::now()).count();
  const DWORD espera = resta <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(resta, INFINITE - 1));
  const DWORD fin = ::WaitForSingleObject(hijo.get(), espera);
  if (fin == WAIT_FAILED) {
    const auto error = ultimo_error();
    terminar();
    return fallo(error);
  }
  bool vencido = fin == WAIT_TIMEOUT;
  if (!vencido) vencido = !(*lectura_salida)->esperar(limite) || !(*lectura_errores)->esperar(limite);
  if (vencido) {
    terminar();
    const auto tras = Reloj::now() + kEsperaTrasTerminar;
    (void)(*lectura_salida)->esperar(tras);
    (void)(*lectura_errores)->esperar(tras);
  }

  SalidaProceso resultado;
  for (auto [lectura, destino] :
       {std::pair{*lectura_salida, &resultado.salida}, std::pair{*lectura_errores, &resultado.errores}}) {
    const std::lock_guard<std::mutex> guardia(lectura->candado);
    if (!lectura->terminada) continue;
    if (!vencido && !lectura->resultado) return fallo(lectura->resultado.error());
    *destino = lectura->texto;
  }
  if (vencido) {
    resultado.vencido = true;
    resultado.codigo = 1;
    return resultado;
  }
  DWORD codigo = 0;
  if (!::GetExitCodeProcess(hijo.get(), &codigo)) return fallo(ultimo_error());
  resultado.codigo = static_cast<int>(codigo);
  return resultado;
}

}  // namespace

Resultado<SalidaProceso> lanzar_y_esperar(const std::string& programa,
                                          const std::vector<std::string>& argumentos,
                                          std::optional<std::chrono::milliseconds> plazo) {
  const auto limite =
      plazo ? std::optional<Reloj::time_point>{Reloj::now() + *plazo} : std::optional<Reloj::time_point>{};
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
  // With a deadline the program starts suspended, so that it is in its job before it can start anything.
  Manejador trabajo;
  if (limite) trabajo = Manejador(::CreateJobObjectW(nullptr, nullptr));
  PROCESS_INFORMATION proceso{};
  if (!::CreateProcessW(ruta_completa ? aplicacion.c_str() : nullptr, linea.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                            (limite ? CREATE_SUSPENDED : 0),
                        nullptr, nullptr, &inicio.StartupInfo, &proceso)) {
    return fallo(ultimo_error());
  }
  if (limite) {
    // Where the job cannot be used (a job of the caller's that forbids nesting), only the program
    // itself is ended on expiry.
    if (trabajo && !::AssignProcessToJobObject(trabajo.get(), proceso.hProcess)) trabajo.cerrar();
    tubo_salida->escritura.cerrar();
    tubo_errores->escritura.cerrar();
    nulo->cerrar();
    return esperar_con_plazo(proceso, trabajo, std::move(tubo_salida->lectura),
                             std::move(tubo_errores->lectura), *limite);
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
