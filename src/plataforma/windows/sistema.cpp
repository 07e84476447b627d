/*
 * Gives the rest of the program its system services in portable types: error messages, folders,
 * path and argument text, and the state of the current process. Text crosses this boundary as
 * UTF-8 and is converted to or from UTF-16 around the wide Windows calls. Failures of those calls
 * end up as messages built by the integer form of texto_error, usually through ultimo_error, which
 * reads the calling thread's last error and so has to run before another API call can replace it.
 */
#include "plataforma/sistema.h"

#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <string>
#include <vector>

#include "plataforma/windows/manejador.h"
#include "plataforma/windows/texto_ancho.h"

namespace vorlane::plataforma {

using windows::a_utf8;

std::string texto_error(int codigo) {
  // Language 0: the user's language, falling back as Windows decides.
  // WinHTTP's codes (12000 to 12999) have their messages in winhttp.dll, not in the system's table.
  DWORD origen = FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE modulo = nullptr;
  // GetModuleHandleW finds the DLL if it is already loaded but does not load it. Without it modulo
  // stays null and the system table alone is searched; with it the module's table is tried first.
  if (codigo >= 12000 && codigo <= 12999 && (modulo = ::GetModuleHandleW(L"winhttp.dll")) != nullptr) {
    origen |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* mensaje = nullptr;
  // With ALLOCATE_BUFFER the function stores the address of its own buffer in mensaje, hence the
  // cast and the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed for
  // placeholders such as %1.
  const DWORD largo =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | origen | FORMAT_MESSAGE_IGNORE_INSERTS, modulo,
                       static_cast<DWORD>(codigo), 0, reinterpret_cast<wchar_t*>(&mensaje), 0, nullptr);
  std::string texto;
  if (largo > 0 && mensaje != nullptr) texto = a_utf8(std::wstring_view(mensaje, largo));
  if (mensaje != nullptr) ::LocalFree(mensaje);
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
  if (texto.empty()) texto = "error desconocido";
  return texto + " (os error " + std::to_string(codigo) + ")";
}

std::string texto_error(const std::error_code& ec) {
  // System category values are already Windows codes; the cases below are errno numbers and must
  // be translated first. EEXIST is 17, which as a Windows code would mean a different device, so
  // it becomes ERROR_ALREADY_EXISTS and the text ends in "(os error 183)".
  if (ec.category() == std::system_category()) return texto_error(ec.value());
  switch (ec.value()) {
    case ENOENT:
      return texto_error(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM:
      return texto_error(ERROR_ACCESS_DENIED);
    case EEXIST:
      return texto_error(ERROR_ALREADY_EXISTS);
    case ENOTDIR:
      return texto_error(ERROR_DIRECTORY);
    case ENOSPC:
      return texto_error(ERROR_DISK_FULL);
    case EINVAL:
      return texto_error(ERROR_INVALID_PARAMETER);
    case ENAMETOOLONG:
      return texto_error(ERROR_FILENAME_EXCED_RANGE);
    case EBUSY:
      return texto_error(ERROR_BUSY);
    case EROFS:
      return texto_error(ERROR_WRITE_PROTECT);
    case ENOTEMPTY:
      return texto_error(ERROR_DIR_NOT_EMPTY);
    case EXDEV:
      return texto_error(ERROR_NOT_SAME_DEVICE);
    case ENOMEM:
      return texto_error(ERROR_NOT_ENOUGH_MEMORY);
    default:
      return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
}

int codigo_ultimo_error() { return static_cast<int>(::GetLastError()); }

std::string ultimo_error() { return texto_error(codigo_ultimo_error()); }

std::optional<std::filesystem::path> carpeta_de_ejecucion() { return carpeta_temporal(); }

Resultado<std::filesystem::path> crear_carpeta_privada(const std::filesystem::path& dentro,
                                                       const std::string& prefijo) {
  // Under the user's own temporary folder, whose permissions a new folder inherits.
  for (unsigned intento = 0; intento < 100; ++intento) {
    // The remainder is taken before the attempt is added: 999999 on attempt 5 gives 1000004, so
    // the suffix can exceed six digits.
    const auto ruta = dentro / (prefijo + std::to_string(::GetTickCount64() % 1000000 + intento));
    if (::CreateDirectoryW(ruta.c_str(), nullptr)) return ruta;
    // CreateDirectoryW refuses a name that exists, so a folder made by someone else is not
    // adopted. A taken name is worth another try; other errors would repeat.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return fallo(ultimo_error());
  }
  return fallo(texto_error(ERROR_ALREADY_EXISTS));
}

std::filesystem::path carpeta_temporal() {
  // GetTempPath2W (Windows 11 and recent Windows 10) gives SYSTEM its own protected folder; older
  // systems lack it, so it is looked up rather than linked.
  using GetTempPath2W_t = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path2 = [] {
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    return kernel32 == nullptr ? nullptr
                               : reinterpret_cast<GetTempPath2W_t>(
                                     reinterpret_cast<void*>(::GetProcAddress(kernel32, "GetTempPath2W")));
  }();
  wchar_t ruta[MAX_PATH + 2];
  const DWORD largo =
      get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 2, ruta) : ::GetTempPathW(MAX_PATH + 2, ruta);
  // On success the length excludes the terminator, so at most 261 fits the 262 characters; a
  // larger value is the size that was needed and the buffer holds no path.
  if (largo == 0 || largo > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp\\");
  return std::filesystem::path(std::wstring(ruta, largo));
}

std::optional<std::filesystem::path> carpeta_descargas_del_escritorio() { return std::nullopt; }

// FormatMessageW already words the error texts in the user's language; the C runtime's locale stays
// "C", so narrow text keeps meaning what it meant.
void usar_idioma_del_entorno() {}

void usar_idioma(const std::string& /*idioma*/) {}

std::optional<std::filesystem::path> carpeta_personal() {
  const DWORD necesario = ::GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  // This size counts the terminator: 0 means the variable is missing and 1 that it is empty.
  if (necesario <= 1) return std::nullopt;
  std::wstring valor(necesario, L'\0');
  const DWORD largo = ::GetEnvironmentVariableW(L"USERPROFILE", valor.data(), necesario);
  // Now the length excludes the terminator, so "C:\Users" gives 9 above and 8 here. A result of
  // necesario or more means the value grew between the calls.
  if (largo == 0 || largo >= necesario) return std::nullopt;
  valor.resize(largo);
  return std::filesystem::path(valor);
}

std::filesystem::path ruta_de_texto(std::string_view utf8) {
  return std::filesystem::path(windows::a_utf16(utf8));
}

std::string texto_de_ruta(const std::filesystem::path& ruta) { return a_utf8(ruta.native()); }

// The narrow argv can lose characters outside the active code page, so the wide command line is
// split again; argv serves if that fails.
std::vector<std::string> argumentos_del_proceso(int argc, char** argv) {
  int cuantos = 0;
  wchar_t** anchos = ::CommandLineToArgvW(::GetCommandLineW(), &cuantos);
  if (anchos == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> argumentos;
  argumentos.reserve(static_cast<std::size_t>(cuantos));
  for (int i = 0; i < cuantos; ++i) argumentos.push_back(a_utf8(anchos[i]));
  ::LocalFree(anchos);
  return argumentos;
}

unsigned long id_proceso() { return ::GetCurrentProcessId(); }

Resultado<std::filesystem::path> ruta_ejecutable() {
  // The path may be longer than MAX_PATH; the buffer grows until it holds all of it.
  std::vector<wchar_t> ruta(MAX_PATH);
  for (;;) {
    const DWORD largo = ::GetModuleFileNameW(nullptr, ruta.data(), static_cast<DWORD>(ruta.size()));
    if (largo == 0) return fallo(ultimo_error());
    // A truncated path returns the full buffer size, so equality means it did not fit.
    if (largo < ruta.size()) return std::filesystem::path(std::wstring(ruta.data(), largo));
    // Doubling from 260 reaches 33280 on the seventh growth, where the loop gives up.
    if (ruta.size() >= 32768) return fallo(texto_error(ERROR_INSUFFICIENT_BUFFER));
    ruta.resize(ruta.size() * 2);
  }
}

// Tells whether this process runs elevated, not whether its user belongs to the administrators; a
// failed query counts as not elevated.
bool es_administrador() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const windows::Manejador dueno(token);
  TOKEN_ELEVATION elevacion{};
  DWORD largo = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevacion, sizeof elevacion, &largo)) return false;
  return elevacion.TokenIsElevated != 0;
}

}  // namespace vorlane::plataforma
