/*
 * Turns the page's requests into native Windows dialogs and hands their outcome back as a JSON
 * answer. Text arrives as UTF-8, is widened for the system calls, and a chosen path is narrowed
 * again on the way out. Dismissing a dialog is an ordinary answer (null or false), while a dialog
 * that cannot be shown or a refused address is a failure with text. The calls block until the user
 * responds, and the file dialog needs COM already initialised on the calling thread.
 */
#include "plataforma/windows/dialogos_windows.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <vector>

#include "plataforma/sistema.h"
#include "plataforma/windows/texto_ancho.h"

namespace vorlane::plataforma::windows {

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
class Com {
 public:
  Com() = default;
  // A copy would hold the same pointer without its own reference, and both destructors would
  // release it.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  // Overwrites the pointer without releasing what it held, so it is meant for a Com that is still
  // empty.
  T** operator&() { return &p_; }  // NOLINT(google-runtime-operator): the COM out-parameter idiom
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// The system's error text of a COM result.
std::string texto_hresult(HRESULT hr) { return texto_error(static_cast<int>(hr)); }

}  // namespace

Resultado<RespuestaJson> elegir_archivo(HWND ventana, const PedidoAbrirArchivo& pedido) {
  Com<IFileOpenDialog> dialogo;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialogo));
  if (FAILED(hr)) return fallo("No se pudo abrir el diálogo de archivos: " + texto_hresult(hr));
  // Each filter as "Name" and "*.iso;*.ISO;…"; the texts live until the dialog is gone.
  std::vector<std::wstring> nombres;
  std::vector<std::wstring> patrones;
  for (const auto& filtro : pedido.filtros) {
    nombres.push_back(a_utf16(filtro.nombre));
    std::wstring patron;
    for (const auto& extension : filtro.extensiones) {
      if (!patron.empty()) patron += L';';
      patron += L"*." + a_utf16(extension);
    }
    patrones.push_back(std::move(patron));
  }
  // Built only once both vectors are complete: these entries point into their strings, and a later
  // push_back could move them.
  std::vector<COMDLG_FILTERSPEC> filtros;
  for (std::size_t i = 0; i < nombres.size(); ++i)
    filtros.push_back({nombres[i].c_str(), patrones[i].c_str()});
  dialogo->SetFileTypes(static_cast<UINT>(filtros.size()), filtros.data());
  dialogo->SetTitle(a_utf16(pedido.titulo).c_str());
  FILEOPENDIALOGOPTIONS opciones = 0;
  dialogo->GetOptions(&opciones);
  // Adds to the dialog's default options instead of replacing them. Only file system items can be
  // chosen, so the result has a path, and multiple selection stays off because GetResult gives a
  // single item.
  dialogo->SetOptions((opciones | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST) &
                      ~static_cast<FILEOPENDIALOGOPTIONS>(FOS_ALLOWMULTISELECT | FOS_PICKFOLDERS));
  hr = dialogo->Show(ventana);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return RespuestaJson(nullptr);
  if (FAILED(hr)) return fallo("No se pudo abrir el diálogo de archivos: " + texto_hresult(hr));
  Com<IShellItem> elegido;
  hr = dialogo->GetResult(&elegido);
  if (FAILED(hr)) return RespuestaJson(nullptr);
  wchar_t* ruta = nullptr;
  hr = elegido->GetDisplayName(SIGDN_FILESYSPATH, &ruta);
  if (FAILED(hr) || ruta == nullptr) return RespuestaJson(nullptr);
  // Copied into our own string before the shell's buffer is freed.
  std::string texto = a_utf8(ruta);
  ::CoTaskMemFree(ruta);
  return RespuestaJson(std::move(texto));
}

Resultado<RespuestaJson> preguntar(HWND ventana, const PedidoPreguntar& pedido) {
  // Differs from IDCANCEL, which Escape and the close button also return, so only the confirming
  // button compares equal.
  constexpr int kAceptar = 100;
  // Named variables, because config keeps bare pointers to these texts until the dialog closes.
  const std::wstring titulo = a_utf16(pedido.titulo);
  const std::wstring mensaje = a_utf16(pedido.mensaje);
  const std::wstring aceptar = a_utf16(pedido.aceptar);
  const std::wstring cancelar = a_utf16(pedido.cancelar);
  const TASKDIALOG_BUTTON botones[] = {{kAceptar, aceptar.c_str()}, {IDCANCEL, cancelar.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = ventana;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = titulo.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = mensaje.c_str();
  config.cButtons = 2;
  config.pButtons = botones;
  // The safe choice is the one ready for Enter.
  config.nDefaultButton = IDCANCEL;
  int elegido = 0;
  if (SUCCEEDED(::TaskDialogIndirect(&config, &elegido, nullptr, nullptr))) {
    return RespuestaJson(elegido == kAceptar);
  }
  // Without task dialogs, the plain box: its buttons carry the system's own labels.
  const int respuesta =
      ::MessageBoxW(ventana, mensaje.c_str(), titulo.c_str(), MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
  return RespuestaJson(respuesta == IDOK);
}

Resultado<RespuestaJson> abrir_direccion(HWND ventana, const std::string& url) {
  // Checked before the shell sees it, since "open" would also launch a program or a local file.
  if (!direccion_abrible(url)) return fallo("Solo se abren direcciones https");
  const auto resultado = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(ventana, L"open", a_utf16(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32; the rest are error codes.
  if (resultado <= 32) return fallo("No se pudo abrir " + url + " en el navegador");
  return RespuestaJson(nullptr);
}

void mostrar_error(HWND ventana, const std::string& texto) {
  ::MessageBoxW(ventana, a_utf16(texto).c_str(), L"Vorlane USB", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace vorlane::plataforma::windows
