/*
 * Checks how the two readers turn a tool's JSON into the disks a person may pick, and how
 * listar_discos runs lsblk and reports its failures. The Windows cases feed leer_lista_discos text
 * in the form the script prints; the Linux ones feed leer_lsblk device trees, many put together by
 * small helpers. In both, text that is not JSON is an error, JSON of the wrong shape is just an
 * empty list, and an entry in doubt is left out. The ListarDiscos tests go through a real process,
 * mostly with a shell script in place of lsblk.
 */
#include "plataforma/discos/listado.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "apoyo/sustitutos.h"
#include "nucleo/texto.h"
#include "plataforma/discos/linux/textos/lsblk.h"
#include "plataforma/discos/windows/textos/lista_discos.h"
#include "plataforma/sistema.h"

namespace vorlane {

// Readable failures in EXPECT_EQ on lists of disks.
void PrintTo(const Disco& d, std::ostream* os) {
  *os << "{" << d.id << ", " << d.nombre << ", " << d.tamano << ", " << d.detalle << ", " << d.tipo << ", [";
  for (const auto& e : d.etiquetas) *os << e << ";";
  *os << "]}";
}

namespace {

using prueba::Sustitutos;
using Lista = std::vector<Disco>;

const std::string kNoSeLee = "No se pudo leer la lista de discos: ";

// Output that cannot be read fails with the reader's own description after the fixed sentence.
void esperar_ilegible(const Resultado<Lista>& r, const std::string& salida) {
  // This assertion leaves only the helper, before error() is asked of a result that has none; the
  // calling test goes on.
  ASSERT_FALSE(r.has_value()) << salida;
  EXPECT_TRUE(r.error().starts_with(kNoSeLee + "parse error at line ")) << r.error();
}

TEST(DiscoAJson, ClavesEnOrdenYIdComoTexto) {
  const Disco d{"10", "SanDisk Ultra", 32017047552, "Disco 10 \u00B7 E: F:", "usb", {"FOTOS", "BOOT"}};
  // Comparing the dumped text, not the parsed value, makes the key order count and shows the id
  // staying a string while the size is a number.
  EXPECT_EQ(disco_a_json(d).dump(),
            R"({"id":"10","nombre":"SanDisk Ultra","tamano":32017047552,"detalle":"Disco 10 · E: F:",)"
            R"("tipo":"usb","etiquetas":["FOTOS","BOOT"]})");
  EXPECT_EQ(disco_a_json(Disco{"2", "X", 1, "Disco 2"}).dump(),
            R"({"id":"2","nombre":"X","tamano":1,"detalle":"Disco 2","tipo":"","etiquetas":[]})");
}

// ---- Windows: the script's JSON answer ----

TEST(ListaDiscosWindows, RespuestasEnteras) {
  // All of these parse, so they are not errors. The lone object describes a disk that would pass
  // inside an array; the reader takes only an array, which is why the script must print one even
  // for a single disk.
  for (const std::string salida :
       {"[]", " \r\n[]\r\n", R"({"indice":2,"modelo":"X","tamano":5,"letras":"","sistema":false})", "null",
        "7"}) {
    const auto r = plataforma::windows::leer_lista_discos(salida);
    ASSERT_TRUE(r.has_value()) << salida << ": " << r.error();
    EXPECT_TRUE(r->empty()) << salida;
  }
  for (const std::string salida : {"", "  \r\n", "Get-CimInstance : no se encuentra", "[{\"indice\":1,"}) {
    esperar_ilegible(plataforma::windows::leer_lista_discos(salida), salida);
  }
}

TEST(ListaDiscosWindows, FiltraYConstruyeEnElOrdenImpreso) {
  // A disk is kept only if sistema is present and is the boolean false: without the key, or with
  // the text "false", it is treated as the system's. The index must be a whole number, not
  // negative, up to 4294967295, and the size above zero. Entries that are not objects are skipped
  // and do not spoil the rest.
  const std::string salida = R"([
    {"indice":5,"modelo":"  SanDisk Ultra  ","tamano":32017047552,"letras":"E: F:","sistema":false},
    {"indice":1,"modelo":"Kingston","tamano":8000000000,"letras":"G:","sistema":false},
    {"indice":10,"modelo":"   ","tamano":4000000000,"letras":"","sistema":false},
    {"indice":11,"modelo":null,"tamano":4000000000,"letras":7,"sistema":false},
    {"indice":4294967295,"modelo":"Ultimo numero","tamano":1000,"letras":"","sistema":false},
    {"indice":4294967296,"modelo":"Mas que un numero de disco","tamano":1000,"letras":"","sistema":false},
    {"indice":2,"modelo":"Sistema","tamano":500000000000,"letras":"C:","sistema":true},
    {"indice":3,"modelo":"Sin clave sistema","tamano":1000,"letras":""},
    {"indice":4,"modelo":"Sistema como texto","tamano":1000,"letras":"","sistema":"false"},
    {"indice":6,"modelo":"Lector sin tarjeta","tamano":0,"letras":"H:","sistema":false},
    {"indice":7,"modelo":"Sin tamano","letras":"","sistema":false},
    {"indice":8,"modelo":"Tamano negativo","tamano":-5,"letras":"","sistema":false},
    {"indice":-1,"modelo":"Negativo","tamano":1000,"letras":"","sistema":false},
    {"indice":1.5,"modelo":"Fraccion","tamano":1000,"letras":"","sistema":false},
    {"indice":"9","modelo":"Texto","tamano":1000,"letras":"","sistema":false},
    {"modelo":"Sin indice","tamano":1000,"letras":"","sistema":false},
    42, "disco", null
  ])";
  const auto r = plataforma::windows::leer_lista_discos(salida);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The order is that of the input, 5, 1, 10, not by number. Models lose the blanks around them,
  // and a blank or null one becomes Disco USB. Letters that are not text, as the 7 of disk 11, are
  // left out of the detail.
  EXPECT_EQ(*r, (Lista{
                    {"5", "SanDisk Ultra", 32017047552, "Disco 5 \u00B7 E: F:"},
                    {"1", "Kingston", 8000000000, "Disco 1 \u00B7 G:"},
                    {"10", "Disco USB", 4000000000, "Disco 10"},
                    {"11", "Disco USB", 4000000000, "Disco 11"},
                    {"4294967295", "Ultimo numero", 1000, "Disco 4294967295"},
                }));
}

// The script prints exactly the keys the reader looks for, as one array also for zero or one disk.
TEST(ListaDiscosWindows, GuionYLectorUsanLasMismasClaves) {
  const std::string guion(plataforma::windows::guion_lista_discos());
  // The encoding is set first so that everything printed after it, such as a model name with
  // accents, reaches the reader as UTF-8.
  EXPECT_TRUE(guion.starts_with("\n[Console]::OutputEncoding = [Text.Encoding]::UTF8\n"));
  // -InputObject keeps $lista an array. Piped into ConvertTo-Json, an array of one disk would come
  // out as a lone object, which leer_lista_discos reads as no disks.
  EXPECT_TRUE(guion.ends_with("\nConvertTo-Json -InputObject $lista -Compress\n"));
  // Counts the line breaks with the first and the last, so adding or removing a script line means
  // changing this number.
  EXPECT_EQ(std::count(guion.begin(), guion.end(), '\n'), 11);
  for (const char* clave : {"indice = ", "modelo = ", "tamano = ", "letras = ", "sistema = "}) {
    EXPECT_NE(guion.find(clave), std::string::npos) << clave;
  }
}

// ---- Linux: lsblk's JSON tree ----

std::string lsblk(const std::string& dispositivos) { return R"({"blockdevices":[)" + dispositivos + "]}"; }

// hijos goes in as it is, as the inside of the children array; an empty string gives a disk
// without partitions.
std::string usb(const std::string& nombre, const std::string& hijos) {
  return R"({"name":")" + nombre +
         R"(","type":"disk","tran":"usb","rm":true,"size":16008609792,"model":"Cruzer","mountpoints":[null],"children":[)" +
         hijos + "]}";
}

// montaje is raw JSON, so a path must bring its own quotes.
std::string particion(const std::string& nombre, const std::string& montaje) {
  return R"({"name":")" + nombre +
         R"(","type":"part","tran":null,"rm":true,"size":1000,"model":null,"mountpoints":[)" + montaje + "]}";
}

TEST(Lsblk, CasosDeDiscos) {
  struct Caso {
    const char* que;
    std::string dispositivos;
    Lista esperado;
  };
  // A disk is judged by its whole tree: sde falls because of /home on vg-home, two levels down.
  // Mounts must be known at every level, so a missing mountpoints key, or a children that is not
  // an array, drops the disk. sdf has no transport but is offered as extraible because it is
  // marked removable; its rm and size arrive as the texts "1" and "8004304896" and are still
  // understood. The limit on names falls between the cases of 32 and 33 characters.
  const Caso casos[] = {
      {"pendrive con dos particiones montadas",
       R"({"name":"sdb","type":"disk","tran":"usb","rm":true,"size":16008609792,"model":"SanDisk Cruzer  ","mountpoints":[null],
           "children":[
             {"name":"sdb1","type":"part","tran":null,"rm":true,"size":1073741824,"model":null,"mountpoints":["/media/ana/BOOT"]},
             {"name":"sdb2","type":"part","tran":null,"rm":true,"size":14934867968,"model":null,"mountpoints":["/media/ana/DATOS"]}
           ]})",
       {{"sdb", "SanDisk Cruzer", 16008609792, "Disco sdb \u00B7 /media/ana/BOOT /media/ana/DATOS", "usb"}}},
      {"lector de tarjetas vacio (tamano 0)",
       R"({"name":"sdc","type":"disk","tran":"usb","rm":true,"size":0,"model":"SD Reader","mountpoints":[null]})",
       {}},
      {"NVMe interno",
       R"({"name":"nvme0n1","type":"disk","tran":"nvme","rm":false,"size":512110190592,"model":"Samsung SSD 970","mountpoints":[null],
           "children":[{"name":"nvme0n1p1","type":"part","tran":"nvme","rm":false,"size":1000,"model":null,"mountpoints":["/datos"]}]})",
       {}},
      {"disco USB que lleva /",
       usb("sdd", particion("sdd1", R"("/boot/efi")") + "," + particion("sdd2", R"("/")")),
       {}},
      {"/home en un LVM dentro de una particion",
       usb("sde",
           R"({"name":"sde1","type":"part","tran":null,"rm":true,"size":1000,"model":null,"mountpoints":[null],
                      "children":[{"name":"vg-home","type":"lvm","tran":null,"rm":false,"size":1000,"model":null,"mountpoints":["/home"]}]})"),
       {}},
      {"disco mmc sin saber que es una tarjeta SD: puede ser el eMMC de la placa, aunque diga extraible",
       R"({"name":"mmcblk0","type":"disk","tran":"mmc","rm":true,"size":31914983424,"model":null,"mountpoints":[null],
           "children":[{"name":"mmcblk0p1","type":"part","tran":"mmc","rm":false,"size":1000,"model":null,"mountpoints":[null]}]})",
       {}},
      {"lsblk antiguo: extraible y tamano como texto",
       R"({"name":"sdf","type":"disk","tran":null,"rm":"1","size":"8004304896","model":"Flash Disk","mountpoints":[null]})",
       {{"sdf", "Flash Disk", 8004304896, "Disco sdf", "extraible"}}},
      {"lsblk antiguo: no extraible",
       R"({"name":"sda","type":"disk","tran":"sata","rm":"0","size":"8004304896","model":"HDD","mountpoints":[null]})",
       {}},
      {"lectora de CD por USB",
       R"({"name":"sr0","type":"rom","tran":"usb","rm":true,"size":1000,"model":"DVD","mountpoints":[null]})",
       {}},
      {"dispositivo loop",
       R"({"name":"loop0","type":"loop","tran":null,"rm":false,"size":1000,"model":null,"mountpoints":[null]})",
       {}},
      {"nombres que no pueden llegar a /dev",
       R"({"name":"SDB","type":"disk","tran":"usb","rm":true,"size":1000,"model":null,"mountpoints":[null]},
          {"name":"../sda","type":"disk","tran":"usb","rm":true,"size":1000,"model":null,"mountpoints":[null]},
          {"name":"","type":"disk","tran":"usb","rm":true,"size":1000,"model":null,"mountpoints":[null]},
          {"name":"a23456789012345678901234567890123","type":"disk","tran":"usb","rm":true,"size":1000,"model":null,"mountpoints":[null]})",
       {}},
      {"nombre de 32 caracteres",
       R"({"name":"a2345678901234567890123456789012","type":"disk","tran":"usb","rm":true,"size":1000,"model":null,"mountpoints":[null]})",
       {{"a2345678901234567890123456789012", "Disco USB", 1000, "Disco a2345678901234567890123456789012",
         "usb"}}},
      {"montajes desconocidos",
       R"({"name":"sdg","type":"disk","tran":"usb","rm":true,"size":1000,"model":null},
          {"name":"sdh","type":"disk","tran":"usb","rm":true,"size":1000,"model":null,"mountpoints":[null],
           "children":[{"name":"sdh1","type":"part","size":1000}]},
          {"name":"sdi","type":"disk","tran":"usb","rm":true,"size":1000,"model":null,"mountpoints":[null],"children":{}})",
       {}},
      {"orden de lsblk",
       usb("sdk", "") + "," + usb("sdj", ""),
       {{"sdk", "Cruzer", 16008609792, "Disco sdk", "usb"},
        {"sdj", "Cruzer", 16008609792, "Disco sdj", "usb"}}},
  };
  for (const auto& c : casos) {
    // Called without the second argument, so no SD card is known and the mmcblk0 case must give
    // nothing.
    const auto r = leer_lsblk(lsblk(c.dispositivos));
    ASSERT_TRUE(r.has_value()) << c.que << ": " << r.error();
    EXPECT_EQ(*r, c.esperado) << c.que;
  }
}

// What a person knows the disk by: its kind (an SD card is not a "Disco USB") and the labels of its
// volumes, mounted or not, the disk's own first, each once.
TEST(Lsblk, TipoYEtiquetasDeCadaDisco) {
  // The second FOTOS equals the first once trimmed, and the label of sdb1 repeats that of sdb, so
  // each appears once. The blank label and the number 7 give nothing. DATOS lies two levels below
  // sdb and is still found.
  const std::string salida = lsblk(
      R"({"name":"mmcblk1","type":"disk","tran":"mmc","rm":false,"size":31914983424,"model":null,"label":null,"mountpoints":[null],
          "children":[
            {"name":"mmcblk1p1","type":"part","tran":"mmc","rm":false,"size":1000,"model":null,"label":"FOTOS","mountpoints":["/media/ana/FOTOS"]},
            {"name":"mmcblk1p2","type":"part","tran":"mmc","rm":false,"size":1000,"model":null,"label":" FOTOS ","mountpoints":[null]},
            {"name":"mmcblk1p3","type":"part","tran":"mmc","rm":false,"size":1000,"model":null,"label":"  ","mountpoints":[null]}]},
         {"name":"sdb","type":"disk","tran":"usb","rm":true,"size":8004304896,"model":"Kingston DT","label":"Ubuntu 24.04 LTS amd64","mountpoints":[null],
          "children":[
            {"name":"sdb1","type":"part","tran":null,"rm":true,"size":1000,"model":null,"label":"Ubuntu 24.04 LTS amd64","mountpoints":[null]},
            {"name":"sdb2","type":"part","tran":null,"rm":true,"size":1000,"model":null,"label":"ESP","mountpoints":[null],
             "children":[{"name":"x","type":"crypt","size":1000,"label":"DATOS","mountpoints":[null]}]}]},
         {"name":"sdc","type":"disk","tran":"sata","rm":true,"size":1000,"model":"Zip","label":7,"mountpoints":[null]})");
  // mmcblk1 has rm false, so being in tarjetas_sd is what gets it listed, with the tipo sd and the
  // name Tarjeta SD.
  const auto r = leer_lsblk(salida, {.del_sistema = {}, .tarjetas_sd = {"mmcblk1"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(
      *r,
      (Lista{
          {"mmcblk1", "Tarjeta SD", 31914983424, "Disco mmcblk1 \u00B7 /media/ana/FOTOS", "sd", {"FOTOS"}},
          {"sdb", "Kingston DT", 8004304896, "Disco sdb", "usb", {"Ubuntu 24.04 LTS amd64", "ESP", "DATOS"}},
          {"sdc", "Zip", 1000, "Disco sdc", "extraible", {}},
      }));
}

TEST(Lsblk, MontajesQueHacenDelDiscoElDelSistema) {
  // One such partition is enough to drop the whole disk. [SWAP] is what lsblk prints in place of a
  // path for swap in use.
  for (const std::string montaje : {"/", "/boot", "/boot/efi", "/usr", "/var", "/home", "[SWAP]"}) {
    const auto r = leer_lsblk(lsblk(usb("sdb", particion("sdb1", "\"" + montaje + "\""))));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->empty()) << montaje;
  }
  // Two of these look close but must pass: /home/ana/pendrive lies below /home, and /varios begins
  // with the letters of /var. These mount points are matched whole, not by prefix.
  for (const std::string montaje : {"/home/ana/pendrive", "/mnt", "/varios", "/media/ana/USB"}) {
    const auto r = leer_lsblk(lsblk(usb("sdb", particion("sdb1", "\"" + montaje + "\""))));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->size(), 1u) << montaje;
  }
}

TEST(Lsblk, RespuestasEnteras) {
  // Valid JSON without a device list counts as no disks; only text that does not parse, such as
  // lsblk's plain table, is a failure.
  for (const std::string salida : {"{}", "[]", R"({"blockdevices":{}})", R"({"blockdevices":[]})", "null"}) {
    const auto r = leer_lsblk(salida);
    ASSERT_TRUE(r.has_value()) << salida << ": " << r.error();
    EXPECT_TRUE(r->empty()) << salida;
  }
  for (const std::string salida : {"", "\n", "NAME TYPE TRAN\nsdb disk usb\n"})
    esperar_ilegible(leer_lsblk(salida), salida);
}

TEST(NombreDisco, SoloMinusculasYCifrasHasta32) {
  for (const char* bien : {"sdb", "mmcblk0", "nvme0n1", "0", "a2345678901234567890123456789012"}) {
    EXPECT_TRUE(nombre_disco_valido(bien)) << bien;
  }
  for (const char* mal :
       {"", "sdB", "sd b", "sdb1/", "../sda", "dm-0", "sdb\n", "a23456789012345678901234567890123"}) {
    EXPECT_FALSE(nombre_disco_valido(mal)) << mal;
  }
}

// ---- listar_discos on Linux: lsblk found through PATH ----

TEST(ListarDiscos, LeeLoQueImprimeLsblk) {
  Sustitutos sustitutos;
  const auto argumentos = sustitutos.carpeta() / "argumentos";
  // The script saves its arguments, one per line, and then prints the JSON. The shell gets that
  // JSON in single quotes, so it must contain none.
  sustitutos.poner("lsblk", "printf '%s\\n' \"$@\" > '" + argumentos.string() + "'\nprintf '%s' '" +
                                lsblk(usb("sdb", particion("sdb1", R"("/media/USB")"))) + "'");
  const auto r = listar_discos();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Lista{{"sdb", "Cruzer", 16008609792, "Disco sdb \u00B7 /media/USB", "usb"}}));
  // --bytes makes SIZE a plain number and --tree nests partitions under children, and the reader
  // relies on both.
  EXPECT_EQ(prueba::leer_archivo(argumentos),
            "--json\n--bytes\n--tree\n--output\nNAME,TYPE,TRAN,RM,SIZE,MODEL,MOUNTPOINTS,LABEL\n");
}

// A failed listing says what happened and what to do, then the tool's own words.
TEST(ListarDiscos, FallosDeLsblk) {
  const std::string_view kListaIlegible =
      "No se pudo leer la lista de discos del sistema: vuelve a intentarlo en un momento; si sigue igual, "
      "desconecta el pendrive y vuelve a conectarlo.";
  {
    // The block ends the life of this Sustitutos before the next case makes its own.
    Sustitutos sustitutos;
    sustitutos.poner("lsblk", "echo 'lsblk: fallo de prueba' >&2; exit 32");
    const auto r = listar_discos();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), con_detalle(kListaIlegible, "lsblk falló: lsblk: fallo de prueba"));
  }
  {
    Sustitutos sustitutos;
    // Success with no output gets as far as the JSON reader, so the error begins with kNoSeLee and
    // not with kListaIlegible.
    sustitutos.poner("lsblk", "exit 0");
    const auto r = listar_discos();
    esperar_ilegible(r, "(nada)");
  }
  {
    // With solo and no script put in, no lsblk can be found, so starting it fails with ENOENT.
    Sustitutos solo(/*solo=*/true);
    const auto r = listar_discos();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              con_detalle(kListaIlegible, "No se pudo ejecutar lsblk: " + plataforma::texto_error(ENOENT)));
  }
}

// The installed lsblk accepts the arguments and prints what the reader reads.
TEST(ListarDiscos, ConElLsblkDelSistema) {
  // Only success is checked, since the disks depend on the machine; an empty list passes too.
  const auto r = listar_discos();
  EXPECT_TRUE(r.has_value()) << r.error();
}

}  // namespace
}  // namespace vorlane
