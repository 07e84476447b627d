// The window on Windows: one Win32 window holding a WebView2 controller that shows the page stored in
// the program, served from a private origin; the page-side interface carried over WebView2's web
// messages to the commands (ventana/puente_mensajes.h); one window process per application identifier
// within one logon.
#include "plataforma/ventana.h"

#include <windows.h>

#include <WebView2.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "plataforma/sistema.h"
#include "plataforma/windows/dialogos_windows.h"
#include "plataforma/windows/texto_ancho.h"
#include "ventana/fondo_pagina.h"
#include "ventana/identidad.h"
#include "ventana/puente.h"
#include "ventana/puente_mensajes.h"
#include "ventana/recursos_pagina.h"

namespace vorlane::plataforma {

namespace {

using windows::a_utf16;
using windows::a_utf8;

constexpr int kAnchoInicial = 820, kAltoInicial = 640;
constexpr int kAnchoMinimo = 640, kAltoMinimo = 560;
constexpr UINT kMensajeTrabajos = WM_APP + 1;
constexpr DWORD kEstilo = WS_OVERLAPPEDWINDOW;

// The window class, named after the application identifier: a second start finds the first window by it.
std::wstring nombre_clase() { return L"VorlaneUSB " + a_utf16(VORLANE_ID); }

[[noreturn]] void no_se_pudo_abrir(const std::string& descripcion) {
  std::fprintf(stderr, "no se pudo abrir Vorlane USB: %s\n", descripcion.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

// The system's error text of a COM result.
std::string texto_hresult(HRESULT hr) { return texto_error(static_cast<int>(hr)); }

// ---- Work handed to the window's thread ----

struct ColaVentana {
  std::mutex cerrojo;
  std::deque<std::function<void()>> trabajos;
  HWND ventana = nullptr;  // under the lock; null until the window exists and after it is gone
};

ColaVentana& cola_ventana() {
  // Never destroyed: worker threads may still hand over work while the process exits.
  static auto* cola = new ColaVentana();
  return *cola;
}

void ejecutar_pendientes() {
  std::deque<std::function<void()>> lote;
  {
    const std::scoped_lock bloqueo(cola_ventana().cerrojo);
    lote.swap(cola_ventana().trabajos);
  }
  for (auto& trabajo : lote) trabajo();
}

// ---- COM event handlers without a framework: one class per handler interface ----

template <typename Interfaz, const IID& kIid, typename... Argumentos>
class Manejador final : public Interfaz {
 public:
  explicit Manejador(std::function<HRESULT(Argumentos...)> f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** objeto) override {
    if (objeto == nullptr) return E_POINTER;
    if (IsEqualIID(iid, kIid) || IsEqualIID(iid, IID_IUnknown)) {
      *objeto = static_cast<Interfaz*>(this);
      AddRef();
      return S_OK;
    }
    *objeto = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++referencias_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG quedan = --referencias_;
    if (quedan == 0) delete this;
    return quedan;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Argumentos... argumentos) override { return f_(argumentos...); }

 private:
  ~Manejador() = default;
  std::function<HRESULT(Argumentos...)> f_;
  ULONG referencias_ = 1;  // the window's thread only (WebView2 calls handlers there)
};

// A new handler, owned by the caller's one reference until it hands it to WebView2 and releases it.
template <typename Interfaz, const IID& kIid, typename... Argumentos, typename F>
Interfaz* manejador(F&& f) {
  return new Manejador<Interfaz, kIid, Argumentos...>(
      std::function<HRESULT(Argumentos...)>(std::forward<F>(f)));
}

// Registers a handler and lets go of the creator's reference.
template <typename Interfaz>
void registrar(Interfaz* m, const std::function<HRESULT(Interfaz*)>& anadir) {
  anadir(m);
  m->Release();
}

// ---- The one window ----

struct Ventana {
  HWND hwnd = nullptr;
  ICoreWebView2Environment* entorno = nullptr;
  ICoreWebView2Controller* controlador = nullptr;
  ICoreWebView2* vista = nullptr;
  std::shared_ptr<PuenteMensajes> puente;
};

Ventana& ventana() {
  static Ventana v;
  return v;
}

// Inner size in physical pixels for a logical size at `dpi`, as the whole window's outer size.
SIZE tamano_exterior(int ancho, int alto, UINT dpi) {
  RECT r{0, 0, MulDiv(ancho, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
         MulDiv(alto, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&r, kEstilo, FALSE, 0, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

void ajustar_vista() {
  auto& v = ventana();
  if (v.controlador == nullptr) return;
  RECT r{};
  ::GetClientRect(v.hwnd, &r);
  v.controlador->put_Bounds(r);
}

// A file dropped on the view arrives as a navigation to its file: address; it is refused like any
// other, and the page is told what was dropped as on Linux.
void archivo_soltado_en_vista(const std::wstring& uri) {
  auto& v = ventana();
  if (!v.puente) return;
  wchar_t ruta[MAX_PATH * 4];
  DWORD largo = static_cast<DWORD>(std::size(ruta));
  nlohmann::json soltado;
  if (FAILED(::PathCreateFromUrlW(uri.c_str(), ruta, &largo, 0))) {
    soltado = {{"error",
                "No se entiende la dirección de lo que se soltó: suelta un archivo guardado en este "
                "computador."}};
  } else if (ruta[0] == L'\\' && ruta[1] == L'\\') {
    soltado = {
        {"error", "Solo se puede soltar un archivo guardado en este computador, no uno de otro equipo."}};
  } else {
    auto elegido = ruta_soltada(a_utf8(ruta), "\\/");
    const DWORD atributos = elegido ? ::GetFileAttributesW(ruta) : INVALID_FILE_ATTRIBUTES;
    if (!elegido) {
      soltado = {{"error", elegido.error()}};
    } else if (atributos == INVALID_FILE_ATTRIBUTES || (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      soltado = {{"error", "«" + a_utf8(::PathFindFileNameW(ruta)) +
                               "» no es un archivo que se pueda abrir: suelta un archivo de imagen."}};
    } else {
      soltado = {{"ruta", *elegido}};
    }
  }
  v.puente->emitir(kEventoArchivoSoltado, soltado);
}

HRESULT al_pedir_recurso(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
  auto& v = ventana();
  ICoreWebView2WebResourceRequest* pedido = nullptr;
  if (FAILED(args->get_Request(&pedido))) return S_OK;
  wchar_t* uri = nullptr;
  pedido->get_Uri(&uri);
  pedido->Release();
  const RespuestaRecurso respuesta = servir_recurso_windows(uri != nullptr ? a_utf8(uri) : std::string());
  ::CoTaskMemFree(uri);
  IStream* flujo = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(respuesta.cuerpo.data()),
                                       static_cast<UINT>(respuesta.cuerpo.size()));
  ICoreWebView2WebResourceResponse* contestacion = nullptr;
  if (SUCCEEDED(v.entorno->CreateWebResourceResponse(flujo, respuesta.estado,
                                                     a_utf16(respuesta.razon).c_str(),
                                                     a_utf16(respuesta.cabeceras).c_str(), &contestacion))) {
    args->put_Response(contestacion);
    contestacion->Release();
  }
  if (flujo != nullptr) flujo->Release();
  return S_OK;
}

HRESULT al_navegar(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
  wchar_t* uri = nullptr;
  args->get_Uri(&uri);
  const std::wstring direccion = uri != nullptr ? uri : L"";
  ::CoTaskMemFree(uri);
  if (navegacion_permitida_windows(a_utf8(direccion))) return S_OK;
  args->put_Cancel(TRUE);
  if (direccion.starts_with(L"file:")) archivo_soltado_en_vista(direccion);
  return S_OK;
}

void acciones_de_ventana(AccionesVentana& a) {
  a.enviar_a_pagina = [](const std::string& mensaje) {
    if (ventana().vista != nullptr) ventana().vista->PostWebMessageAsJson(a_utf16(mensaje).c_str());
  };
  // The dialogs wait for the person in a loop of their own: started from the queue rather than inside
  // WebView2's event handler.
  a.elegir_archivo = [](const PedidoAbrirArchivo& p, Responder responder) {
    en_hilo_ventana(
        [p, responder = std::move(responder)] { responder(windows::elegir_archivo(ventana().hwnd, p)); });
  };
  a.preguntar = [](const PedidoPreguntar& p, Responder responder) {
    en_hilo_ventana(
        [p, responder = std::move(responder)] { responder(windows::preguntar(ventana().hwnd, p)); });
  };
  a.abrir_direccion = [](const std::string& url) { return windows::abrir_direccion(ventana().hwnd, url); };
  // No desktop notifications on Windows: the title bar and the task bar show the run's percentage.
  a.notificar = [](const std::string&) { return false; };
  a.en_hilo_ventana = [](std::function<void()> trabajo) { en_hilo_ventana(std::move(trabajo)); };
}

// The colour the page will have: dark when apps are set to the dark mode (the web view's page then
// prefers a dark scheme), light otherwise or when the setting cannot be read.
ColorFondo fondo_del_sistema() {
  DWORD claro = 1;
  DWORD largo = sizeof claro;
  const LSTATUS leido =
      ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &claro, &largo);
  return fondo_pagina(leido == ERROR_SUCCESS && claro == 0);
}

HRESULT al_crear_controlador(HRESULT resultado, ICoreWebView2Controller* controlador) {
  auto& v = ventana();
  if (FAILED(resultado) || controlador == nullptr) {
    windows::mostrar_error(v.hwnd,
                           "No se pudo abrir la vista de la página (WebView2): " + texto_hresult(resultado));
    no_se_pudo_abrir("no se pudo crear la vista WebView2: " + texto_hresult(resultado));
  }
  v.controlador = controlador;
  controlador->AddRef();
  // Until the page paints, the view shows the page's background instead of white.
  ICoreWebView2Controller2* controlador2 = nullptr;
  if (SUCCEEDED(controlador->QueryInterface(IID_ICoreWebView2Controller2,
                                            reinterpret_cast<void**>(&controlador2))) &&
      controlador2 != nullptr) {
    const ColorFondo color = fondo_del_sistema();
    controlador2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, color.rojo, color.verde, color.azul});
    controlador2->Release();
  }
  controlador->get_CoreWebView2(&v.vista);

  ICoreWebView2Settings* ajustes = nullptr;
  if (SUCCEEDED(v.vista->get_Settings(&ajustes))) {
    ajustes->put_AreDevToolsEnabled(FALSE);
    ajustes->put_AreDefaultContextMenusEnabled(FALSE);
    ajustes->put_IsStatusBarEnabled(FALSE);
    ajustes->put_IsZoomControlEnabled(FALSE);
    ajustes->put_IsWebMessageEnabled(TRUE);
    ajustes->put_IsScriptEnabled(TRUE);
    ajustes->Release();
  }

  AccionesVentana acciones;
  acciones_de_ventana(acciones);
  v.puente = std::make_shared<PuenteMensajes>(std::move(acciones));

  // The page-side interface, the same file as on Linux, before the page's own script.
  const RecursoPagina* interfaz = buscar_recurso_pagina("/puente.js");
  if (interfaz != nullptr)
    v.vista->AddScriptToExecuteOnDocumentCreated(a_utf16(interfaz->datos).c_str(), nullptr);

  EventRegistrationToken ficha{};
  const std::wstring filtro = a_utf16(kOrigenPaginaWindows) + L"*";
  v.vista->AddWebResourceRequestedFilter(filtro.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  registrar<ICoreWebView2WebResourceRequestedEventHandler>(
      manejador<ICoreWebView2WebResourceRequestedEventHandler,
                IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2WebResourceRequestedEventArgs*>(al_pedir_recurso),
      [&](auto* m) { return v.vista->add_WebResourceRequested(m, &ficha); });
  registrar<ICoreWebView2NavigationStartingEventHandler>(
      manejador<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
                ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(al_navegar),
      [&](auto* m) { return v.vista->add_NavigationStarting(m, &ficha); });
  registrar<ICoreWebView2NavigationStartingEventHandler>(
      manejador<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
                ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(al_navegar),
      [&](auto* m) { return v.vista->add_FrameNavigationStarting(m, &ficha); });
  // No new window is ever opened: handled, and none given.
  registrar<ICoreWebView2NewWindowRequestedEventHandler>(
      manejador<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
                ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return args->put_Handled(TRUE);
          }),
      [&](auto* m) { return v.vista->add_NewWindowRequested(m, &ficha); });
  // The page asks for nothing outside the listed operations: every permission is refused.
  registrar<ICoreWebView2PermissionRequestedEventHandler>(
      manejador<ICoreWebView2PermissionRequestedEventHandler,
                IID_ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2PermissionRequestedEventArgs*>(
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
          }),
      [&](auto* m) { return v.vista->add_PermissionRequested(m, &ficha); });
  registrar<ICoreWebView2WebMessageReceivedEventHandler>(
      manejador<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
                ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
          [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            // Only the page's own origin speaks to the commands.
            wchar_t* origen = nullptr;
            args->get_Source(&origen);
            const bool propio = origen != nullptr && navegacion_permitida_windows(a_utf8(origen));
            ::CoTaskMemFree(origen);
            wchar_t* texto = nullptr;
            if (propio && SUCCEEDED(args->TryGetWebMessageAsString(&texto)) && texto != nullptr) {
              ventana().puente->recibir(a_utf8(texto));
            }
            ::CoTaskMemFree(texto);
            return S_OK;
          }),
      [&](auto* m) { return v.vista->add_WebMessageReceived(m, &ficha); });
  // The page's title shows in the title bar and the task bar, as on Linux.
  registrar<ICoreWebView2DocumentTitleChangedEventHandler>(
      manejador<ICoreWebView2DocumentTitleChangedEventHandler,
                IID_ICoreWebView2DocumentTitleChangedEventHandler, ICoreWebView2*, IUnknown*>(
          [](ICoreWebView2* vista, IUnknown*) {
            wchar_t* titulo = nullptr;
            vista->get_DocumentTitle(&titulo);
            const std::string texto = titulo_de_ventana(titulo != nullptr ? a_utf8(titulo) : std::string());
            ::CoTaskMemFree(titulo);
            ::SetWindowTextW(ventana().hwnd, a_utf16(texto).c_str());
            return S_OK;
          }),
      [&](auto* m) { return v.vista->add_DocumentTitleChanged(m, &ficha); });

  ajustar_vista();
  controlador->put_IsVisible(TRUE);
  controlador->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  v.vista->Navigate(a_utf16(kPaginaInicialWindows).c_str());
  return S_OK;
}

HRESULT al_crear_entorno(HRESULT resultado, ICoreWebView2Environment* entorno) {
  auto& v = ventana();
  if (FAILED(resultado) || entorno == nullptr) {
    windows::mostrar_error(v.hwnd, "No se pudo iniciar WebView2: " + texto_hresult(resultado));
    no_se_pudo_abrir("no se pudo iniciar WebView2: " + texto_hresult(resultado));
  }
  v.entorno = entorno;
  entorno->AddRef();
  auto* m = manejador<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                      ICoreWebView2Controller*>(al_crear_controlador);
  const HRESULT hr = entorno->CreateCoreWebView2Controller(v.hwnd, m);
  m->Release();
  if (FAILED(hr)) no_se_pudo_abrir("no se pudo crear la vista WebView2: " + texto_hresult(hr));
  return S_OK;
}

// A second start of the program reached this process: bring the window to the front. Its arguments
// and working folder are not used, and the page is not told.
void segunda_instancia(HWND hwnd) {
  if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
  ::SetForegroundWindow(hwnd);
}

LRESULT CALLBACK procedimiento(HWND hwnd, UINT mensaje, WPARAM w, LPARAM l) {
  switch (mensaje) {
    case kMensajeTrabajos:
      ejecutar_pendientes();
      return 0;
    case WM_COPYDATA:
      segunda_instancia(hwnd);
      return TRUE;
    case WM_SIZE:
      ajustar_vista();
      return 0;
    case WM_GETMINMAXINFO: {
      const SIZE minimo = tamano_exterior(kAnchoMinimo, kAltoMinimo, ::GetDpiForWindow(hwnd));
      auto* info = reinterpret_cast<MINMAXINFO*>(l);
      info->ptMinTrackSize = {minimo.cx, minimo.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* sugerido = reinterpret_cast<const RECT*>(l);
      ::SetWindowPos(hwnd, nullptr, sugerido->left, sugerido->top, sugerido->right - sugerido->left,
                     sugerido->bottom - sugerido->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY: {
      {
        const std::scoped_lock bloqueo(cola_ventana().cerrojo);
        cola_ventana().ventana = nullptr;
      }
      if (ventana().puente) ventana().puente->soltar();
      ::PostQuitMessage(0);
      return 0;
    }
    default:
      return ::DefWindowProcW(hwnd, mensaje, w, l);
  }
}

// When a window process of this identifier already runs in this logon: hands over the command line and
// working folder to its window (which comes to the front) and ends this process with code 0.
void ceder_a_la_primera() {
  HWND primera = ::FindWindowW(nombre_clase().c_str(), nullptr);
  if (primera != nullptr) {
    DWORD proceso = 0;
    ::GetWindowThreadProcessId(primera, &proceso);
    ::AllowSetForegroundWindow(proceso);
    wchar_t carpeta[MAX_PATH * 4] = L"";
    ::GetCurrentDirectoryW(static_cast<DWORD>(std::size(carpeta)), carpeta);
    const std::wstring datos = std::wstring(::GetCommandLineW()) + L'\0' + carpeta;
    COPYDATASTRUCT copia{};
    copia.cbData = static_cast<DWORD>((datos.size() + 1) * sizeof(wchar_t));
    copia.lpData = const_cast<wchar_t*>(datos.c_str());
    DWORD_PTR resultado = 0;
    ::SendMessageTimeoutW(primera, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copia), SMTO_ABORTIFHUNG, 5000,
                          &resultado);
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

void en_hilo_ventana(std::function<void()> trabajo) {
  auto& cola = cola_ventana();
  const std::scoped_lock bloqueo(cola.cerrojo);
  const bool vacia = cola.trabajos.empty();
  cola.trabajos.push_back(std::move(trabajo));
  // One posted message drains everything queued so far; work queued after the window is gone is dropped
  // with the process.
  if (vacia && cola.ventana != nullptr) ::PostMessageW(cola.ventana, kMensajeTrabajos, 0, 0);
}

void cargar_ventana() {
  // One window process per identifier within this logon (the Local\ namespace is the session's). The
  // mutex is never released: it goes with the process.
  const std::wstring nombre_mutex = L"Local\\" + a_utf16(VORLANE_ID);
  HANDLE unica = ::CreateMutexW(nullptr, FALSE, nombre_mutex.c_str());
  if (unica != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) ceder_a_la_primera();

  // Without the WebView2 runtime there is no page to show: say what is missing and where to get it.
  wchar_t* version = nullptr;
  const HRESULT hay_runtime = ::GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  const bool falta_runtime = FAILED(hay_runtime) || version == nullptr;
  ::CoTaskMemFree(version);
  if (falta_runtime) {
    windows::mostrar_error(nullptr,
                           "Vorlane USB necesita el componente WebView2 Runtime de Microsoft Edge, que no "
                           "está instalado en este "
                           "equipo.\n\nDescárgalo gratis de "
                           "https://developer.microsoft.com/microsoft-edge/webview2/ (\"Evergreen "
                           "Bootstrapper\"), instálalo y vuelve a abrir Vorlane USB.");
    no_se_pudo_abrir("falta el componente WebView2 Runtime de Microsoft Edge (" + texto_hresult(hay_runtime) +
                     "); se descarga de https://developer.microsoft.com/microsoft-edge/webview2/");
  }

  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) no_se_pudo_abrir("no se pudo iniciar COM: " + texto_hresult(com));

  HINSTANCE instancia = ::GetModuleHandleW(nullptr);
  const std::wstring clase = nombre_clase();
  WNDCLASSEXW registro{};
  registro.cbSize = sizeof registro;
  registro.lpfnWndProc = procedimiento;
  registro.hInstance = instancia;
  registro.hIcon =
      static_cast<HICON>(::LoadImageW(instancia, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                      ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  registro.hIconSm =
      static_cast<HICON>(::LoadImageW(instancia, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                      ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  registro.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // The window's own background before the web view is there: the page's colour.
  const ColorFondo fondo = fondo_del_sistema();
  registro.hbrBackground = ::CreateSolidBrush(RGB(fondo.rojo, fondo.verde, fondo.azul));
  registro.lpszClassName = clase.c_str();
  if (::RegisterClassExW(&registro) == 0)
    no_se_pudo_abrir("no se pudo registrar la ventana: " + ultimo_error());

  // 820 × 640 logical pixels inside, centred on the work area of the primary screen.
  const POINT origen{0, 0};
  HMONITOR monitor = ::MonitorFromPoint(origen, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(monitor, &info);
  const UINT dpi = ::GetDpiForSystem();
  const SIZE exterior = tamano_exterior(kAnchoInicial, kAltoInicial, dpi);
  const RECT& area = info.rcWork;
  const int x = area.left + ((area.right - area.left) - exterior.cx) / 2;
  const int y = area.top + ((area.bottom - area.top) - exterior.cy) / 2;
  HWND hwnd = ::CreateWindowExW(0, clase.c_str(), a_utf16(kTituloVentana).c_str(), kEstilo, x, y, exterior.cx,
                                exterior.cy, nullptr, nullptr, instancia, nullptr);
  if (hwnd == nullptr) no_se_pudo_abrir("no se pudo crear la ventana: " + ultimo_error());
  ventana().hwnd = hwnd;
  {
    const std::scoped_lock bloqueo(cola_ventana().cerrojo);
    cola_ventana().ventana = hwnd;
    if (!cola_ventana().trabajos.empty()) ::PostMessageW(hwnd, kMensajeTrabajos, 0, 0);
  }
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);

  // The browser's own files (cache, profile) go to this user's local application data.
  std::wstring datos;
  wchar_t* local = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local != nullptr)
    datos = std::wstring(local) + L"\\Vorlane USB\\WebView2";
  ::CoTaskMemFree(local);
  auto* m = manejador<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                      ICoreWebView2Environment*>(al_crear_entorno);
  const HRESULT hr = ::CreateCoreWebView2EnvironmentWithOptions(
      nullptr, datos.empty() ? nullptr : datos.c_str(), nullptr, m);
  m->Release();
  if (FAILED(hr)) {
    windows::mostrar_error(hwnd, "No se pudo iniciar WebView2: " + texto_hresult(hr));
    no_se_pudo_abrir("no se pudo iniciar WebView2: " + texto_hresult(hr));
  }

  MSG mensaje;
  while (::GetMessageW(&mensaje, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&mensaje);
    ::DispatchMessageW(&mensaje);
  }
}

}  // namespace vorlane::plataforma
