// The installer copy on plain folders: a Windows-like tree copied with its bytes and its progress, the
// 4 GiB rule with the split handed to a stand-in wimlib-imagex, and the failures the user can meet.
#include "ayudante/instalador.h"
#include "ayudante/ayudante.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apoyo/bucle.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/registros.h"
#include "apoyo/sustitutos.h"
#include "plataforma/sha256.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::progreso_sin_espera;
using prueba::registros_de;

// A pendrive's own final error record, as the job writes it when it drops the pendrive.
std::string linea_error(const std::string& texto) {
  return nlohmann::json{{"etapa", "error"}, {"texto", texto}}.dump() + "\n";
}
using prueba::Sustitutos;
using ::testing::ElementsAre;

constexpr std::uint64_t k4GiB = 4'294'967'296ULL;
const std::string kNoWindows =
    "Esa ISO no parece ser de Windows (no tiene la carpeta «sources»). Para otros sistemas elige «Otro "
    "archivo ISO».";
const std::string kDividiendo = "Dividiendo install.wim en partes (tarda varios minutos)…";

class CopiaInstalador : public ::testing::Test {
 protected:
  CopiaInstalador() {
    fs::create_directories(iso_);
    fs::create_directories(usb_);
    escribir_archivo(ruta_progreso_, "");
  }

  void archivo(const std::string& relativa, const std::string& contenido) {
    fs::create_directories((iso_ / relativa).parent_path());
    escribir_archivo(iso_ / relativa, contenido);
  }

  // A sparse file of `tamano` bytes: large sizes cost no room.
  void disperso(const std::string& relativa, std::uint64_t tamano) {
    archivo(relativa, "");
    fs::resize_file(iso_ / relativa, tamano);
  }

  Resultado<void> copiar(const Cancelacion& cancelacion = {}) {
    auto progreso = progreso_sin_espera(ruta_progreso_);
    return copiar_instalador(iso_, usb_, progreso, cancelacion);
  }

  std::vector<nlohmann::json> registros() const { return registros_de(ruta_progreso_); }

  // A stand-in wimlib-imagex that writes its arguments, one per line, into `argumentos_wim_` and the
  // split file it was asked for.
  void wimlib_que_anota() {
    sustitutos_.poner("wimlib-imagex",
                      "printf '%s\\n' \"$@\" > '" + argumentos_wim_.string() + "'\necho parte > \"$3\"");
  }

  std::vector<std::string> argumentos_wim() const {
    std::vector<std::string> lista;
    std::istringstream lineas(leer_archivo(argumentos_wim_));
    for (std::string linea; std::getline(lineas, linea);) lista.push_back(linea);
    return lista;
  }

  CarpetaTemporal temporal_;
  Sustitutos sustitutos_;
  fs::path iso_ = temporal_ / "iso";
  fs::path usb_ = temporal_ / "usb";
  fs::path ruta_progreso_ = temporal_ / "progreso.jsonl";
  fs::path argumentos_wim_ = temporal_ / "argumentos-wim";
};

// Checks that the count records are all `copiando`, grow, share one total and end at it.
void comprobar_avance(const std::vector<nlohmann::json>& registros, std::uint64_t total) {
  ASSERT_FALSE(registros.empty());
  std::uint64_t anterior = 0;
  for (const auto& r : registros) {
    if (r.contains("texto")) continue;
    EXPECT_EQ(r["etapa"], "copiando");
    EXPECT_EQ(r["total"].get<std::uint64_t>(), total);
    EXPECT_GT(r["hecho"].get<std::uint64_t>(), anterior);
    anterior = r["hecho"].get<std::uint64_t>();
  }
  EXPECT_EQ(anterior, total);
}

TEST_F(CopiaInstalador, CopiaCadaArchivoYCarpetaConSusBytes) {
  const std::string grande = prueba::imagen_de(9 * 1024 * 1024 + 123, 1);  // more than two buffers
  archivo("setup.exe", "MZ programa");
  archivo(".oculto", "oculto");
  archivo("sources/install.wim", grande);
  archivo("sources/boot.wim", "arranque");
  archivo("boot/es-es/bootmgr ñandú.mui", "mui");
  archivo("vacio.txt", "");
  fs::create_directories(iso_ / "efi/boot/vacia");

  ASSERT_TRUE(copiar().has_value());

  for (const std::string relativa : {"setup.exe", ".oculto", "sources/install.wim", "sources/boot.wim",
                                     "boot/es-es/bootmgr ñandú.mui", "vacio.txt"}) {
    EXPECT_EQ(leer_archivo(usb_ / relativa), leer_archivo(iso_ / relativa)) << relativa;
  }
  EXPECT_TRUE(fs::is_directory(usb_ / "efi/boot/vacia"));

  const std::uint64_t total = grande.size() + 11 + 6 + 8 + 3;
  const auto lista = registros();
  comprobar_avance(lista, total);
  EXPECT_GT(lista.size(), 3u);  // one record per block, not one at the end
}

// Asked to stop in the middle of a large file: that file ends where the last whole block went, and the
// copy stops there.
TEST_F(CopiaInstalador, CanceladaParaTrasElBloqueEnCurso) {
  constexpr std::size_t kGrande = std::size_t{9} * 1024 * 1024;
  archivo("sources/boot.wim", "arranque");
  archivo("sources/install.wim", prueba::imagen_de(kGrande, 1));
  int preguntas = 0;
  bool en_install = false;
  const auto r = copiar([&] {
    en_install = en_install || fs::exists(usb_ / "sources/install.wim");
    return en_install && ++preguntas > 1;
  });
  EXPECT_EQ(r, fallo(std::string(kGrabacionCancelada)));
  const auto copiado = fs::file_size(usb_ / "sources/install.wim");
  EXPECT_GT(copiado, 0u);
  EXPECT_LT(copiado, kGrande);
  EXPECT_EQ(leer_archivo(usb_ / "sources/install.wim"), prueba::imagen_de(kGrande, 1).substr(0, copiado));
}

TEST_F(CopiaInstalador, ListaCadaCarpetaAntesDeLoQueContieneSinSeguirEnlacesACarpetas) {
  archivo("a/b/c/d.txt", "d");
  archivo("a/e.txt", "ee");
  fs::create_directories(iso_ / "f");
  fs::create_directory_symlink(iso_ / "a", iso_ / "f/enlace");

  std::vector<EntradaArbol> lista;
  ASSERT_TRUE(listar_arbol(iso_, lista).has_value());

  std::vector<fs::path> rutas;
  rutas.reserve(lista.size());
  for (const auto& e : lista) rutas.push_back(e.ruta.lexically_relative(iso_));
  std::vector<fs::path> esperadas = {"a", "a/b", "a/b/c", "a/b/c/d.txt", "a/e.txt", "f", "f/enlace"};
  EXPECT_THAT(rutas, ::testing::UnorderedElementsAreArray(esperadas));
  for (std::size_t i = 0; i < rutas.size(); ++i) {
    const auto padre = std::find(rutas.begin(), rutas.end(), rutas[i].parent_path());
    if (rutas[i].has_parent_path()) {
      EXPECT_LT(padre - rutas.begin(), static_cast<long>(i)) << rutas[i];
    }
  }
  for (const auto& e : lista) {
    const auto relativa = e.ruta.lexically_relative(iso_);
    const bool carpeta = relativa == "a" || relativa == "a/b" || relativa == "a/b/c" || relativa == "f";
    EXPECT_EQ(e.es_carpeta(), carpeta) << relativa;
    if (relativa == "a/e.txt") {
      EXPECT_EQ(e.tamano, 2u);
    }
  }
}

TEST_F(CopiaInstalador, UnaCarpetaQueNoSePuedeListarDaSuRuta) {
  std::vector<EntradaArbol> lista;
  const auto r = listar_arbol(iso_ / "no-existe", lista);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (iso_ / "no-existe").string() + ": No such file or directory (os error 2)");
}

// A link in an image may lead to any file of this computer: the copy stops on the first one, named,
// before anything reaches the pendrive, wherever it points.
TEST_F(CopiaInstalador, UnEnlaceEnLaIsoNoSeSigueYNadaSeCopia) {
  struct Caso {
    std::string enlace;
    fs::path destino;
    std::string nombre;
  };
  const Caso casos[] = {
      {"leeme.txt", "/etc/hostname", "leeme.txt"},
      {"boot/fuentes", "/etc", "boot\\fuentes"},
      {"sources/otro.wim", "boot.wim", "sources\\otro.wim"},  // even one inside the ISO
      {"roto.txt", "no-existe", "roto.txt"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.enlace);
    fs::remove_all(iso_);
    fs::remove_all(usb_);
    fs::create_directories(usb_);
    archivo("setup.exe", "MZ programa");
    archivo("sources/boot.wim", "arranque");
    fs::create_directories((iso_ / caso.enlace).parent_path());
    fs::create_symlink(caso.destino, iso_ / caso.enlace);
    const auto r = copiar();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "La ISO contiene un enlace (" + caso.nombre +
                             "), que una ISO de Windows no trae: no se copió.");
    EXPECT_TRUE(fs::is_empty(usb_));
  }
}

TEST_F(CopiaInstalador, ReconoceLaIsoDeWindowsPorSuCarpetaSources) {
  struct Caso {
    std::vector<std::string> archivos;
    bool de_windows;
  };
  const Caso casos[] = {
      {{"sources/install.wim"}, true},
      {{"sources/install.esd"}, true},
      {{"sources/boot.wim"}, true},
      {{"SOURCES/Boot.WIM"}, true},  // names in any letter case, as Windows finds them
      {{"casper/vmlinuz", "boot/grub/grub.cfg"}, false},
      {{"sources/otro.wim"}, false},
      {{}, false},
  };
  for (const auto& caso : casos) {
    fs::remove_all(iso_);
    fs::remove_all(usb_);
    fs::create_directories(iso_);
    fs::create_directories(usb_);
    for (const auto& a : caso.archivos) archivo(a, "x");
    const auto r = copiar();
    SCOPED_TRACE(caso.archivos.empty() ? "(vacía)" : caso.archivos.front());
    if (caso.de_windows) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), kNoWindows);
      EXPECT_TRUE(fs::is_empty(usb_));  // refused before anything is copied
    }
  }
}

TEST_F(CopiaInstalador, UnInstallWimDe4GiBOMasSeDivideEnLugarDeCopiarse) {
  struct Caso {
    std::string relativa;
    std::uint64_t tamano;
    std::string swm;  // relative to the pendrive
  };
  const Caso casos[] = {
      {"sources/install.wim", k4GiB, "sources/install.swm"},
      {"SOURCES/INSTALL.WIM", 5 * k4GiB / 4, "SOURCES/install.swm"},
      {"Sources/Install.Wim", 6'000'000'000ULL, "Sources/install.swm"},
  };
  wimlib_que_anota();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.relativa);
    fs::remove_all(iso_);
    fs::remove_all(usb_);
    fs::create_directories(usb_);
    escribir_archivo(ruta_progreso_, "");
    archivo("setup.exe", "MZ");
    disperso(caso.relativa, caso.tamano);

    const auto r = copiar();
    ASSERT_TRUE(r.has_value()) << r.error();

    EXPECT_THAT(argumentos_wim(),
                ElementsAre("split", (iso_ / caso.relativa).string(), (usb_ / caso.swm).string(), "3800"));
    EXPECT_FALSE(fs::exists(usb_ / caso.relativa));
    EXPECT_EQ(leer_archivo(usb_ / "setup.exe"), "MZ");

    const auto lista = registros();
    const auto divisiones =
        std::count_if(lista.begin(), lista.end(), [](const auto& r) { return r["etapa"] == "dividiendo"; });
    EXPECT_EQ(divisiones, 1);
    const auto division =
        std::find_if(lista.begin(), lista.end(), [](const auto& r) { return r["etapa"] == "dividiendo"; });
    EXPECT_EQ((*division)["texto"], kDividiendo);
    // The install image's whole size counts in the total, and is done once the split has ended.
    comprobar_avance(lista, caso.tamano + 2);
    // No count record comes during the split; the next one has jumped by the image's size.
    ASSERT_NE(division + 1, lista.end());
    std::uint64_t antes = 0;
    for (auto it = lista.begin(); it != division; ++it) antes = (*it)["hecho"].get<std::uint64_t>();
    EXPECT_EQ((*(division + 1))["hecho"].get<std::uint64_t>() - antes, caso.tamano);
  }
}

// What the copy notes for the check afterwards: every folder, every file with the digest of the bytes
// read from the ISO, and the parts the split wrote with theirs; reading the copy back then finds it all,
// and a part changed afterwards is named.
TEST_F(CopiaInstalador, AnotaCadaArchivoYCadaParteParaLeerlosDeNuevo) {
  archivo("setup.exe", "MZ programa");
  archivo("sources/boot.wim", prueba::imagen_de(5 * 1024 * 1024 + 3, 1));
  archivo("vacio.txt", "");
  fs::create_directories(iso_ / "efi/vacia");
  disperso("sources/install.wim", k4GiB);
  // The split writes two parts next to the first one's name, as the tool does.
  sustitutos_.poner("wimlib-imagex",
                    "printf 'parte uno' > \"$3\"\nprintf 'parte dos' > \"$(dirname \"$3\")/install2.swm\"");

  auto progreso = ArchivoProgreso::abrir(ruta_progreso_);
  ASSERT_TRUE(progreso.has_value());
  std::vector<ArchivoEsperado> esperados;
  ASSERT_EQ(copiar_instalador(iso_, usb_, *progreso, {}, &esperados), Resultado<void>{});

  const auto huella = [](const std::string& datos) {
    plataforma::Sha256 sha;
    sha.actualizar(std::as_bytes(std::span(datos)));
    return sha.terminar();
  };
  std::map<std::string, std::pair<std::optional<std::uint64_t>, std::string>> anotados;
  for (const auto& e : esperados) anotados[e.relativa.generic_string()] = {e.tamano, e.sha256};
  using Anotado = std::pair<std::optional<std::uint64_t>, std::string>;
  EXPECT_EQ(
      anotados,
      (std::map<std::string, Anotado>{
          {"setup.exe", {11, huella("MZ programa")}},
          {"sources", {std::nullopt, ""}},
          {"sources/boot.wim", {5 * 1024 * 1024 + 3, huella(prueba::imagen_de(5 * 1024 * 1024 + 3, 1))}},
          {"sources/install.swm", {9, huella("parte uno")}},
          {"sources/install2.swm", {9, huella("parte dos")}},
          {"vacio.txt", {0, huella("")}},
          {"efi", {std::nullopt, ""}},
          {"efi/vacia", {std::nullopt, ""}},
      }));

  EXPECT_EQ(verificar_archivos(usb_, esperados, *progreso), Resultado<void>{});
  escribir_archivo(usb_ / "sources/install2.swm", "parte DOS");
  EXPECT_EQ(verificar_archivos(usb_, esperados, *progreso),
            fallo("El pendrive no guardó bien los archivos: al leerlos de nuevo, sources\\install2.swm no "
                  "coincide. Prueba con otro pendrive."));
}

TEST_F(CopiaInstalador, OtroArchivoDe4GiBOMasTerminaSinDividir) {
  struct Caso {
    std::string relativa;
    std::uint64_t tamano;
    std::string mensaje;
  };
  const Caso casos[] = {
      {"sources/install.esd", 5'000'000'000ULL, "sources\\install.esd pesa más de 4 GB y no cabe en FAT32."},
      {"sources/install.wim.bak", k4GiB, "sources\\install.wim.bak pesa más de 4 GB y no cabe en FAT32."},
      {"install.wim", k4GiB, "install.wim pesa más de 4 GB y no cabe en FAT32."},
      {"otra/sources/install.wim", k4GiB, "otra\\sources\\install.wim pesa más de 4 GB y no cabe en FAT32."},
      // A capital dotted I lower-cases to "i" and a combining dot: not the name looked for.
      {"sources/İnstall.wim", k4GiB, "sources\\İnstall.wim pesa más de 4 GB y no cabe en FAT32."},
  };
  wimlib_que_anota();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.relativa);
    fs::remove_all(iso_);
    archivo("sources/boot.wim", "arranque");
    disperso(caso.relativa, caso.tamano);
    const auto r = copiar();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), caso.mensaje);
    EXPECT_FALSE(fs::exists(argumentos_wim_));
  }
}

// Slow: the copy really writes 4 GiB of zeros.
TEST_F(CopiaInstalador, UnInstallWimDeUnByteMenosDe4GiBSeCopia) {
  wimlib_que_anota();
  disperso("sources/install.wim", k4GiB - 1);
  const auto r = copiar();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(fs::file_size(usb_ / "sources/install.wim"), k4GiB - 1);
  EXPECT_FALSE(fs::exists(argumentos_wim_));
  const auto lista = registros();
  EXPECT_TRUE(
      std::none_of(lista.begin(), lista.end(), [](const auto& r) { return r["etapa"] == "dividiendo"; }));
  comprobar_avance(lista, k4GiB - 1);
}

TEST_F(CopiaInstalador, UnFalloDeLaDivisionEsElMensajeDeLaHerramienta) {
  sustitutos_.poner("wimlib-imagex", "echo 'Can'\\''t open install.wim' >&2\nexit 47");
  disperso("sources/install.wim", k4GiB);
  const auto r = copiar();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "wimlib-imagex falló: Can't open install.wim");
}

TEST_F(CopiaInstalador, UnDestinoQueNoSePuedeEscribirDaLaRutaDelDestino) {
  archivo("sources/boot.wim", "arranque");
  fs::remove_all(usb_);
  escribir_archivo(usb_, "no es una carpeta");
  const auto r = copiar();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (usb_ / "sources").string() + ": Not a directory (os error 20)");
}

// A small file system of its own makes the pendrive run out of room.
class VolumenLleno {
 public:
  explicit VolumenLleno(const fs::path& carpeta) : carpeta_(carpeta) {
    montado_ = ::mount("tmpfs", carpeta.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~VolumenLleno() {
    if (montado_) ::umount(carpeta_.c_str());
  }
  bool montado() const { return montado_; }

 private:
  fs::path carpeta_;
  bool montado_ = false;
};

TEST_F(CopiaInstalador, UnPendriveLlenoDaElErrorDeEscritura) {
  if (::geteuid() != 0) GTEST_SKIP() << "montar un sistema de archivos pequeño necesita root";
  VolumenLleno lleno(usb_);
  ASSERT_TRUE(lleno.montado());
  archivo("sources/boot.wim", prueba::imagen_de(std::size_t{3} * 1024 * 1024, 1));
  const auto r = copiar();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Error al escribir en el pendrive: No space left on device (os error 28)");
}

// The job's order up to the partitioning, with a stand-in parted: only a loop device of the test's own
// is touched. The ISO is mounted from a loop device over the open file, which needs root. The stand-in
// mount presents the folder arbol_ as the mounted ISO (sparse files stay sparse), and umount empties
// the mount folder again; both log their calls, mount's device as "{la ISO}" when it holds the ISO.
class PrepararWindows : public ::testing::Test {
 protected:
  PrepararWindows() {
    fs::create_directories(tmp_);
    fs::create_directories(arbol_);
    escribir_archivo(ruta_progreso_, "");
    const std::string registro = "registro='" + registro_.string() + "'\n";
    sustitutos_.poner("parted", registro + "echo \"parted $*\" >> \"$registro\"\n" +
                                    "echo 'Error: Partition(s) are being used.' >&2\nexit 1");
    escribir_archivo(temporal_ / "win.iso", prueba::imagen_de(8192, 9));
    sustitutos_.poner("mount", registro + "arbol='" + arbol_.string() + "'\niso='" +
                                   (temporal_ / "win.iso").string() + "'\n" + R"sh(for a do carpeta=$a; done
dispositivo=$3; [ -b "$3" ] && cmp -s "$3" "$iso" && dispositivo='{la ISO}'
echo "mount $1 $2 $dispositivo" >> "$registro"
[ -e "$arbol/.falla" ] && { echo "mount: $carpeta: wrong fs type" >&2; exit 32; }
cp -a "$arbol/." "$carpeta")sh");
    sustitutos_.poner("umount", registro + R"sh(for a do carpeta=$a; done
echo "umount" >> "$registro"
rm -rf "$carpeta"/* "$carpeta"/.[!.]*)sh");
  }

  void en_la_iso(const std::string& relativa, std::uint64_t tamano) {
    fs::create_directories((arbol_ / relativa).parent_path());
    escribir_archivo(arbol_ / relativa, "");
    fs::resize_file(arbol_ / relativa, tamano);
  }

  Resultado<void> preparar(const std::string& id, const plataforma::IdentidadDisco& identidad = {},
                           std::uint64_t tamano_disco = 64'000'000'000ULL) {
    auto progreso = ArchivoProgreso::abrir(ruta_progreso_);
    EXPECT_TRUE(progreso.has_value());
    Encargo encargo;
    encargo.pedido = {Modo::windows, (temporal_ / "win.iso").string(), {{id}}};
    std::vector<PendriveEnCurso> pendrives;
    pendrives.push_back({id, *progreso, Disco{id, "Pendrive", tamano_disco, "Disco " + id}, identidad});
    auto iso = plataforma::Archivo::abrir_lectura_sin_enlaces(temporal_ / "win.iso");
    if (!iso) return fallo(iso.error());
    // With one pendrive its failure is the job's.
    auto hecho = preparar_windows(encargo, pendrives, *iso);
    if (!hecho) return hecho;
    if (pendrives.front().descartado) return fallo(pendrives.front().motivo);
    return {};
  }

  CarpetaTemporal temporal_;
  fs::path tmp_ = temporal_ / "tmp";
  fs::path arbol_ = temporal_ / "arbol";
  fs::path ruta_progreso_ = temporal_ / "progreso.jsonl";
  fs::path registro_ = temporal_ / "registro";
  Sustitutos sustitutos_;
  prueba::VariableEntorno tmpdir_{"TMPDIR", tmp_.string()};
};

TEST_F(PrepararWindows, BorraAntesDeParticionarYDevuelveElFalloDeLaHerramienta) {
  if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  constexpr std::uint64_t kMiB = 1 << 20;
  prueba::DispositivoBucle bucle(temporal_ / "disco.img", 4 * kMiB, '\xAA');
  const auto identidad = plataforma::identidad_disco(bucle.nombre());
  ASSERT_TRUE(identidad.has_value());
  en_la_iso("sources/boot.wim", 1000);
  const auto r = preparar(bucle.nombre(), *identidad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "No se pudo formatear el pendrive: el sistema no aceptó la nueva partición o el formato. "
            "Desconéctalo, vuelve a conectarlo y reintenta; si vuelve a pasar, prueba con otro pendrive. "
            "(Detalle: parted falló: Error: Partition(s) are being used.)");
  EXPECT_EQ(leer_archivo(registro_),
            "mount -o ro,nosuid,nodev,noexec {la ISO}\nparted -s " + bucle.ruta() +
                " mklabel msdos mkpart primary fat32 1MiB 30001MiB set 1 boot on set 1 "
                "lba on\numount\n");
  EXPECT_TRUE(bucle.contenido() ==
              std::string(kMiB, '\0') + std::string(2 * kMiB, '\xAA') + std::string(kMiB, '\0'));
  EXPECT_EQ(leer_archivo(ruta_progreso_),
            "{\"etapa\":\"preparando\",\"texto\":\"Borrando y formateando el pendrive…\"}\n" +
                linea_error(r.error()));
  EXPECT_TRUE(fs::is_empty(tmp_));  // the mount folder made for the run is gone
}

// Everything that can refuse the ISO is found with the ISO mounted and before the pendrive is touched:
// the disk id names no real disk here, so a run that went on to erase would fail otherwise.
TEST_F(PrepararWindows, LoQueLaIsoNoPermiteSeRechazaAntesDeBorrar) {
  if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  constexpr std::uint64_t kGiB = 1ULL << 30;
  constexpr std::uint64_t kMiB = 1ULL << 20;
  struct Caso {
    const char* nombre;
    std::vector<std::pair<std::string, std::uint64_t>> archivos;
    std::uint64_t tamano_disco;
    std::string mensaje;
  };
  const Caso casos[] = {
      {"una ISO de Linux",
       {{"casper/vmlinuz", 1000}, {"boot/grub/grub.cfg", 10}},
       64'000'000'000ULL,
       kNoWindows},
      {"un install.esd de 5 GB",
       {{"sources/install.esd", 5'000'000'000ULL}},
       64'000'000'000ULL,
       "sources\\install.esd pesa más de 4 GB y no cabe en FAT32."},
      // The partition is 30000 MiB on a disk over 32 GB, however large the disk.
      {"más de lo que cabe en la partición de 30000 MiB",
       {{"sources/install.wim", 29 * kGiB}, {"sources/boot.wim", kGiB}},
       64'000'000'000ULL,
       "Los archivos de la ISO ocupan 30 GB y en el pendrive caben 29 GB: elige un pendrive más grande. No "
       "se tocó nada."},
      // The partition starts at 1 MiB: one byte more than the rest of the disk does not fit.
      {"un byte más que el pendrive",
       {{"sources/boot.wim", 3 * kGiB / 2 + 1}},
       3 * kGiB / 2 + kMiB,
       "Los archivos de la ISO ocupan 1,5 GB y en el pendrive caben 1,5 GB: elige un pendrive más grande. "
       "No se tocó nada."},
      {"un pendrive de 100 MB",
       {{"sources/boot.wim", 200 * kMiB}},
       100 * kMiB,
       "Los archivos de la ISO ocupan 200 MB y en el pendrive caben 99 MB: elige un pendrive más grande. No "
       "se tocó nada."},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    fs::remove_all(arbol_);
    fs::create_directories(arbol_);
    fs::remove(registro_);
    escribir_archivo(ruta_progreso_, "");
    for (const auto& [relativa, tamano] : caso.archivos) en_la_iso(relativa, tamano);
    const auto r = preparar("sdzz", {}, caso.tamano_disco);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), caso.mensaje);
    // Mounted, looked at and unmounted: no tool touched the disk, no record was written but the
    // pendrive's own end when the refusal is about its size.
    EXPECT_EQ(leer_archivo(registro_), "mount -o ro,nosuid,nodev,noexec {la ISO}\numount\n");
    EXPECT_EQ(leer_archivo(ruta_progreso_),
              caso.mensaje.starts_with("Los archivos") ? linea_error(caso.mensaje) : "");
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

TEST_F(PrepararWindows, UnaIsoQueNoSeMontaNoTocaElPendrive) {
  if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  en_la_iso("sources/boot.wim", 1000);
  escribir_archivo(arbol_ / ".falla", "");
  const auto r = preparar("sdzz");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), ::testing::MatchesRegex(
                             "No se pudo abrir la ISO para leer sus archivos: .* \\(Detalle: mount falló: "
                             "mount: .*: wrong fs type.*\\)"));
  EXPECT_EQ(leer_archivo(registro_), "mount -o ro,nosuid,nodev,noexec {la ISO}\n");
  EXPECT_EQ(leer_archivo(ruta_progreso_), "");
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// Exactly as much as the partition holds fits: the run goes on to the erase.
TEST_F(PrepararWindows, LoQueCabeJustoPasaAlBorrado) {
  if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  constexpr std::uint64_t kMiB = 1ULL << 20;
  EXPECT_EQ(espacio_instalador(32'000'000'000ULL), 32'000'000'000ULL - kMiB);
  EXPECT_EQ(espacio_instalador(32'000'000'001ULL), 30000 * kMiB);
  EXPECT_EQ(espacio_instalador(kMiB), 0u);
  en_la_iso("sources/boot.wim", 100 * kMiB);
  const auto r = preparar("sdzz", {}, 101 * kMiB);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), ::testing::Not(::testing::HasSubstr("no cabe")));
  EXPECT_THAT(r.error(), ::testing::Not(::testing::HasSubstr("caben")));
  EXPECT_EQ(leer_archivo(ruta_progreso_),
            "{\"etapa\":\"preparando\",\"texto\":\"Borrando y formateando el pendrive…\"}\n" +
                linea_error(r.error()))
      << r.error();
}

// The helper checks the id of its command line once, on entry: an id that names no disk ends the job
// before any tool runs, the listing included.
TEST_F(PrepararWindows, UnIdQueNoNombraUnDiscoNoTocaNada) {
  sustitutos_.poner("lsblk", "echo lsblk >> '" + registro_.string() + "'\nexit 1");
  for (const std::string id : {"", "../sda", "sd b", "SDB"}) {
    EXPECT_EQ(ejecutar_ayudante({"--modo", "windows", "--origen", (temporal_ / "win.iso").string(), "--disco",
                                 id, "--progreso", ruta_progreso_.string()}),
              1)
        << id;
  }
  EXPECT_FALSE(fs::exists(registro_));
  const std::string error =
      R"({"etapa":"error","texto":"Ese disco ya no está conectado o no es un pendrive. Por seguridad no se )"
      R"(tocó nada."})"
      "\n";
  EXPECT_EQ(leer_archivo(ruta_progreso_), error + error + error + error);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace
}  // namespace vorlane
