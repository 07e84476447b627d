#include "plataforma/archivo.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "plataforma/sistema.h"
#include "plataforma/windows/crudo.h"

namespace vorlane::plataforma {

namespace {

HANDLE manejador(Archivo::Descriptor d) { return reinterpret_cast<HANDLE>(d); }

// Every open lets other handles read, write and delete the file meanwhile: the window process reads
// the progress file while the helper appends to it, and may delete it at the end.
constexpr DWORD kCompartir = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ReadFile and WriteFile take 32-bit lengths; larger spans go in pieces.
constexpr std::size_t kMaximoPorLlamada = 1u << 30;

Resultado<Archivo> abrir(const std::filesystem::path& ruta, DWORD acceso, DWORD disposicion, DWORD banderas) {
  const HANDLE h = ::CreateFileW(ruta.c_str(), acceso, kCompartir, nullptr, disposicion, banderas, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fallo(ultimo_error());
  return Archivo(reinterpret_cast<Archivo::Descriptor>(h));
}

// `abierto` came from an open of the reparse point itself, never of its target (so a link put in the
// file's place is seen instead of followed): a link or a folder is refused.
Resultado<Archivo> sin_enlace(Resultado<Archivo> abierto) {
  if (!abierto) return abierto;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(manejador(abierto->descriptor()), &info)) return fallo(ultimo_error());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return fallo(texto_error(ERROR_CANT_ACCESS_FILE));
  }
  return abierto;
}

// The folder's own path, as the open handle names it now.
Resultado<std::filesystem::path> ruta_de(const Archivo& carpeta) {
  std::wstring base(MAX_PATH, L'\0');
  DWORD largo = ::GetFinalPathNameByHandleW(manejador(carpeta.descriptor()), base.data(),
                                            static_cast<DWORD>(base.size()), FILE_NAME_NORMALIZED);
  if (largo >= base.size()) {
    base.resize(largo + 1);
    largo = ::GetFinalPathNameByHandleW(manejador(carpeta.descriptor()), base.data(),
                                        static_cast<DWORD>(base.size()), FILE_NAME_NORMALIZED);
  }
  if (largo == 0 || largo >= base.size()) return fallo(ultimo_error());
  base.resize(largo);
  return std::filesystem::path(base);
}

}  // namespace

Resultado<Archivo> windows::abrir_crudo(const std::filesystem::path& ruta) {
  // Each write reaches the device before it completes, so the progress shown is what the pendrive
  // holds; the device is never created or truncated.
  return abrir(ruta, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH);
}

Archivo& Archivo::operator=(Archivo&& otro) noexcept {
  if (this != &otro) {
    if (abierto()) ::CloseHandle(manejador(d_));
    d_ = otro.d_;
    otro.d_ = kNinguno;
  }
  return *this;
}

Archivo::~Archivo() {
  if (abierto()) ::CloseHandle(manejador(d_));
}

Resultado<Archivo> Archivo::abrir_lectura(const std::filesystem::path& ruta) {
  return abrir(ruta, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

Resultado<Archivo> Archivo::crear(const std::filesystem::path& ruta) {
  return abrir(ruta, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

Resultado<Archivo> Archivo::crear_nuevo(const std::filesystem::path& ruta) {
  // CREATE_NEW also refuses a symbolic link in the file's place.
  return abrir(ruta, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
}

Resultado<Archivo> Archivo::abrir_anexar(const std::filesystem::path& ruta) {
  // Append-only access: the system puts every write at the current end of the file, also when
  // another handle wrote there meanwhile.
  return abrir(ruta, FILE_APPEND_DATA, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

Resultado<Archivo> Archivo::abrir_anexar_existente(const std::filesystem::path& ruta) {
  // Append-only access to a file that must already be there.
  return sin_enlace(abrir(ruta, FILE_APPEND_DATA, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
}

Resultado<Archivo> Archivo::abrir_lectura_sin_enlaces(const std::filesystem::path& ruta) {
  return sin_enlace(abrir(ruta, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
}

Resultado<Archivo> Archivo::abrir_carpeta(const std::filesystem::path& ruta) {
  auto abierta =
      abrir(ruta, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!abierta) return abierta;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(manejador(abierta->descriptor()), &info)) return fallo(ultimo_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fallo(texto_error(ERROR_DIRECTORY));
  }
  return abierta;
}

Resultado<Archivo> Archivo::abrir_debajo(const Archivo& carpeta, const std::filesystem::path& relativa,
                                         bool es_carpeta) {
  if (relativa.empty() || relativa.has_root_path()) return fallo(texto_error(ERROR_INVALID_NAME));
  // Each name below the folder's own path is opened as itself (never what a reparse point leads to)
  // and checked before the next one is joined.
  auto base = ruta_de(carpeta);
  if (!base) return fallo(base.error());
  std::filesystem::path ruta = std::move(*base);
  Archivo abierto;
  const std::vector<std::filesystem::path> nombres(relativa.begin(), relativa.end());
  for (std::size_t i = 0; i < nombres.size(); ++i) {
    const auto& nombre = nombres[i];
    if (nombre.empty() || nombre == L"." || nombre == L"..") return fallo(texto_error(ERROR_INVALID_NAME));
    ruta /= nombre;
    const bool archivo = i + 1 == nombres.size() && !es_carpeta;
    const HANDLE h =
        ::CreateFileW(ruta.c_str(), GENERIC_READ, kCompartir, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | (archivo ? 0 : FILE_FLAG_BACKUP_SEMANTICS), nullptr);
    if (h == INVALID_HANDLE_VALUE) return fallo(ultimo_error());
    abierto = Archivo(reinterpret_cast<Archivo::Descriptor>(h));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return fallo(ultimo_error());
    const bool es_directorio = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || es_directorio == archivo) {
      return fallo(texto_error(ERROR_CANT_ACCESS_FILE));
    }
  }
  return abierto;
}

Resultado<std::vector<std::filesystem::path>> Archivo::nombres(const Archivo& carpeta) {
  // By the path the handle has now: the window, the only one that lists here, acts for nobody else.
  auto ruta = ruta_de(carpeta);
  if (!ruta) return fallo(ruta.error());
  std::vector<std::filesystem::path> nombres;
  std::error_code ec;
  std::filesystem::directory_iterator it(*ruta, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    nombres.push_back(it->path().filename());
  if (ec) return fallo(texto_error(ec));
  return nombres;
}

Resultado<std::size_t> Archivo::leer(std::span<std::byte> destino) {
  DWORD leidos = 0;
  const auto pedir = static_cast<DWORD>(std::min(destino.size(), kMaximoPorLlamada));
  if (!::ReadFile(manejador(d_), destino.data(), pedir, &leidos, nullptr)) {
    const DWORD error = ::GetLastError();
    // The other end of a pipe closing is its end of data.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return fallo(texto_error(static_cast<int>(error)));
  }
  return static_cast<std::size_t>(leidos);
}

Resultado<void> Archivo::escribir_todo(std::span<const std::byte> datos) {
  while (!datos.empty()) {
    DWORD escritos = 0;
    const auto pedir = static_cast<DWORD>(std::min(datos.size(), kMaximoPorLlamada));
    if (!::WriteFile(manejador(d_), datos.data(), pedir, &escritos, nullptr)) return fallo(ultimo_error());
    if (escritos == 0) return fallo(texto_error(ERROR_WRITE_FAULT));
    datos = datos.subspan(escritos);
  }
  return {};
}

Resultado<void> Archivo::sincronizar() {
  if (!::FlushFileBuffers(manejador(d_))) return fallo(ultimo_error());
  return {};
}

Resultado<void> Archivo::posicionar(std::uint64_t desplazamiento) {
  LARGE_INTEGER destino{};
  destino.QuadPart = static_cast<LONGLONG>(desplazamiento);
  if (!::SetFilePointerEx(manejador(d_), destino, nullptr, FILE_BEGIN)) return fallo(ultimo_error());
  return {};
}

Resultado<std::uint64_t> Archivo::tamano() {
  LARGE_INTEGER tamano{};
  if (!::GetFileSizeEx(manejador(d_), &tamano)) return fallo(ultimo_error());
  return static_cast<std::uint64_t>(tamano.QuadPart);
}

Resultado<void> Archivo::cerrar() {
  if (!abierto()) return {};
  const HANDLE h = manejador(d_);
  d_ = kNinguno;
  if (!::CloseHandle(h)) return fallo(ultimo_error());
  return {};
}

}  // namespace vorlane::plataforma
