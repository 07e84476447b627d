#include "plataforma/descompresion.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlane::plataforma {

namespace {

// Compressed bytes are pulled in pieces of this size; the decoders keep their own windows.
constexpr std::size_t kEntrada = std::size_t{1} << 20;

// The longest zstd frame header (magic number included), as the format defines it.
constexpr std::size_t kCabeceraZstd = 18;

constexpr char kZipVarios[] = "El .zip tiene más de un archivo: debe contener solo la imagen (.iso o .img).";
constexpr char kZipSinImagen[] = "El .zip no contiene una imagen (.iso o .img).";

std::string danada(const std::string& detalle) {
  return "La imagen comprimida está dañada o incompleta (" + detalle + ").";
}

// What every decoder shares: the input buffer and the source of compressed bytes.
class Base : public Descompresor {
 public:
  bool fallo_al_leer() const override { return fallo_al_leer_; }
  std::optional<std::uint64_t> tamano_anunciado() const override { return tamano_; }

 protected:
  explicit Base(LeerComprimido leer) : leer_(std::move(leer)), entrada_(kEntrada) {}
  // One read into the input buffer; a failure is the source's own text.
  Resultado<std::size_t> rellenar(std::size_t desde = 0) {
    auto leidos = leer_(std::span(entrada_).subspan(desde));
    if (!leidos) fallo_al_leer_ = true;
    return leidos;
  }
  Fallo fallo_datos(const std::string& detalle) {
    fallo_al_leer_ = false;
    return fallo(danada(detalle));
  }

  LeerComprimido leer_;
  std::vector<std::byte> entrada_;
  std::optional<std::uint64_t> tamano_;
  bool fallo_al_leer_ = false;
};

std::string texto_lzma(lzma_ret codigo) {
  switch (codigo) {
    case LZMA_MEM_ERROR:
      return "sin memoria";
    case LZMA_MEMLIMIT_ERROR:
      return "límite de memoria";
    case LZMA_FORMAT_ERROR:
      return "no es xz";
    case LZMA_OPTIONS_ERROR:
      return "opciones no admitidas";
    case LZMA_DATA_ERROR:
      return "datos dañados";
    case LZMA_BUF_ERROR:
      return "termina antes de tiempo";
    default:
      return "error " + std::to_string(static_cast<int>(codigo));
  }
}

// What the threads of the xz decoder may take together.
constexpr std::uint64_t kMemoriaHilosXz = std::uint64_t{6} << 20;

// The most memory the xz decoder may take: a file whose dictionary needs more is refused. The
// largest preset (xz -9) needs 65 MiB.
constexpr std::uint64_t kMemoriaMaximaXz = std::uint64_t{256} << 20;
constexpr char kXzDemasiadaMemoria[] =
    "La imagen .xz necesita más de 256 MiB de memoria para descomprimirse. Descomprímela antes y elige el "
    "archivo sin comprimir.";

// The memory the first block of an xz stream needs, from the stream's header and the block's own
// header at the start of `inicio`. Nothing when they cannot be read or there is no block: the decoder
// then says what is wrong.
std::optional<std::uint64_t> memoria_primer_bloque(std::span<const std::byte> inicio) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(inicio.data());
  if (inicio.size() <= LZMA_STREAM_HEADER_SIZE) return std::nullopt;
  lzma_stream_flags banderas{};
  if (lzma_stream_header_decode(&banderas, bytes) != LZMA_OK) return std::nullopt;
  const std::uint8_t primero = bytes[LZMA_STREAM_HEADER_SIZE];
  if (primero == 0) return std::nullopt;  // the index: a stream without blocks
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filtros{};
  lzma_block bloque{};
  bloque.version = 1;
  bloque.check = banderas.check;
  bloque.filters = filtros.data();
  bloque.header_size = lzma_block_header_size_decode(primero);
  if (inicio.size() < LZMA_STREAM_HEADER_SIZE + bloque.header_size) return std::nullopt;
  if (lzma_block_header_decode(&bloque, nullptr, bytes + LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
    return std::nullopt;
  const std::uint64_t memoria = lzma_raw_decoder_memusage(filtros.data());
  lzma_filters_free(filtros.data(), nullptr);
  if (memoria == UINT64_MAX) return std::nullopt;
  return memoria;
}

// xz through liblzma's multi-threaded decoder: a multi-block file decodes on every core, a single-block
// one as fast as the plain decoder.
class DescompresorXz : public Base {
 public:
  explicit DescompresorXz(LeerComprimido leer) : Base(std::move(leer)) {}
  ~DescompresorXz() override { lzma_end(&flujo_); }
  DescompresorXz(const DescompresorXz&) = delete;
  DescompresorXz& operator=(const DescompresorXz&) = delete;

  Resultado<void> iniciar() {
    lzma_mt opciones{};
    opciones.flags = LZMA_CONCATENATED;
    opciones.threads = std::clamp(lzma_cputhreads(), 1U, 8U);
    // Past this much memory the decoder falls back to one thread instead of failing. The helper keeps
    // its whole run within a small, fixed amount of memory (the write ring included), so the threads
    // get only what a file of small blocks needs; a file of large blocks decodes on one thread.
    opciones.memlimit_threading = kMemoriaHilosXz;
    opciones.memlimit_stop = kMemoriaMaximaXz;
    const lzma_ret codigo = lzma_stream_decoder_mt(&flujo_, &opciones);
    if (codigo != LZMA_OK) return fallo("No se pudo preparar la descompresión (xz): " + texto_lzma(codigo));

    // The stream's header and the first block's header are read ahead, so that a file whose
    // dictionary needs too much memory is refused before anything is written. A later block that
    // needs too much stops the decoding with the same text.
    std::size_t llenos = 0;
    std::size_t necesarios = LZMA_STREAM_HEADER_SIZE + 1;
    while (llenos < necesarios) {
      auto leidos = rellenar(llenos);
      if (!leidos) return fallo(leidos.error());
      if (*leidos == 0) {
        fin_entrada_ = true;
        break;
      }
      llenos += *leidos;
      if (llenos > LZMA_STREAM_HEADER_SIZE) {
        const auto primero = static_cast<std::uint8_t>(entrada_[LZMA_STREAM_HEADER_SIZE]);
        necesarios =
            LZMA_STREAM_HEADER_SIZE + std::max<std::size_t>(1, lzma_block_header_size_decode(primero));
      }
    }
    if (memoria_primer_bloque(std::span(entrada_).first(llenos)).value_or(0) > kMemoriaMaximaXz)
      return fallo(kXzDemasiadaMemoria);
    flujo_.next_in = reinterpret_cast<const std::uint8_t*>(entrada_.data());
    flujo_.avail_in = llenos;
    return {};
  }

  Resultado<std::size_t> leer(std::span<std::byte> destino) override {
    if (fin_ || destino.empty()) return 0;
    flujo_.next_out = reinterpret_cast<std::uint8_t*>(destino.data());
    flujo_.avail_out = destino.size();
    while (flujo_.avail_out == destino.size()) {
      if (flujo_.avail_in == 0 && !fin_entrada_) {
        auto leidos = rellenar();
        if (!leidos) return fallo(leidos.error());
        flujo_.next_in = reinterpret_cast<const std::uint8_t*>(entrada_.data());
        flujo_.avail_in = *leidos;
        fin_entrada_ = *leidos == 0;
      }
      const lzma_ret codigo = lzma_code(&flujo_, fin_entrada_ ? LZMA_FINISH : LZMA_RUN);
      if (codigo == LZMA_STREAM_END) {
        fin_ = true;
        break;
      }
      if (codigo == LZMA_MEMLIMIT_ERROR) {
        fallo_al_leer_ = false;
        return fallo(kXzDemasiadaMemoria);
      }
      if (codigo != LZMA_OK) return fallo_datos(texto_lzma(codigo));
    }
    return destino.size() - flujo_.avail_out;
  }

 private:
  lzma_stream flujo_ = LZMA_STREAM_INIT;
  bool fin_entrada_ = false;
  bool fin_ = false;
};

// zstd through libzstd's streaming decoder; concatenated frames follow one another.
class DescompresorZstd : public Base {
 public:
  explicit DescompresorZstd(LeerComprimido leer) : Base(std::move(leer)), contexto_(ZSTD_createDCtx()) {}
  ~DescompresorZstd() override { ZSTD_freeDCtx(contexto_); }
  DescompresorZstd(const DescompresorZstd&) = delete;
  DescompresorZstd& operator=(const DescompresorZstd&) = delete;

  // Reads the frame header ahead, so that its content size is known before anything is written.
  Resultado<void> iniciar() {
    if (contexto_ == nullptr) return fallo("No se pudo preparar la descompresión (zstd): sin memoria");
    std::size_t llenos = 0;
    while (llenos < kCabeceraZstd) {
      auto leidos = rellenar(llenos);
      if (!leidos) return fallo(leidos.error());
      if (*leidos == 0) {
        fin_entrada_ = true;
        break;
      }
      llenos += *leidos;
    }
    entrada_zstd_ = {entrada_.data(), llenos, 0};
    const unsigned long long contenido = ZSTD_getFrameContentSize(entrada_.data(), llenos);
    if (contenido != ZSTD_CONTENTSIZE_UNKNOWN && contenido != ZSTD_CONTENTSIZE_ERROR) tamano_ = contenido;
    return {};
  }

  Resultado<std::size_t> leer(std::span<std::byte> destino) override {
    if (destino.empty()) return 0;
    ZSTD_outBuffer salida{destino.data(), destino.size(), 0};
    while (salida.pos == 0) {
      if (entrada_zstd_.pos == entrada_zstd_.size && !fin_entrada_) {
        auto leidos = rellenar();
        if (!leidos) return fallo(leidos.error());
        entrada_zstd_ = {entrada_.data(), *leidos, 0};
        fin_entrada_ = *leidos == 0;
      }
      const bool sin_entrada = entrada_zstd_.pos == entrada_zstd_.size && fin_entrada_;
      if (sin_entrada && pendiente_ == 0) return 0;
      const std::size_t antes = entrada_zstd_.pos;
      const std::size_t codigo = ZSTD_decompressStream(contexto_, &salida, &entrada_zstd_);
      if (ZSTD_isError(codigo) != 0U) return fallo_datos(ZSTD_getErrorName(codigo));
      pendiente_ = codigo;
      if (salida.pos == 0 && sin_entrada && entrada_zstd_.pos == antes)
        return fallo_datos("termina antes de tiempo");
    }
    return salida.pos;
  }

 private:
  ZSTD_DCtx* contexto_;
  ZSTD_inBuffer entrada_zstd_{nullptr, 0, 0};
  std::size_t pendiente_ = 0;  // 0 between frames; otherwise the frame is not complete yet
  bool fin_entrada_ = false;
};

// gzip through zlib, which checks every member's CRC-32 and length (libarchive's filter does not), so
// a damaged file never passes for a good one. Members that follow one another are decoded in turn.
class DescompresorGzip : public Base {
 public:
  explicit DescompresorGzip(LeerComprimido leer) : Base(std::move(leer)) {}
  ~DescompresorGzip() override {
    if (iniciado_) inflateEnd(&flujo_);
  }
  DescompresorGzip(const DescompresorGzip&) = delete;
  DescompresorGzip& operator=(const DescompresorGzip&) = delete;

  Resultado<void> iniciar() {
    // 15 + 16: the largest window, gzip wrapping only.
    if (inflateInit2(&flujo_, 15 + 16) != Z_OK) return fallo("No se pudo preparar la descompresión (gzip).");
    iniciado_ = true;
    return {};
  }

  Resultado<std::size_t> leer(std::span<std::byte> destino) override {
    if (destino.empty()) return 0;
    flujo_.next_out = reinterpret_cast<Bytef*>(destino.data());
    flujo_.avail_out = static_cast<uInt>(std::min<std::size_t>(destino.size(), UINT32_MAX));
    const uInt pedido = flujo_.avail_out;
    while (flujo_.avail_out == pedido) {
      if (flujo_.avail_in == 0 && !fin_entrada_) {
        auto leidos = rellenar();
        if (!leidos) return fallo(leidos.error());
        flujo_.next_in = reinterpret_cast<Bytef*>(entrada_.data());
        flujo_.avail_in = static_cast<uInt>(*leidos);
        fin_entrada_ = *leidos == 0;
      }
      if (flujo_.avail_in == 0 && fin_entrada_) {
        if (entre_miembros_) return 0;
        return fallo_datos("termina antes de tiempo");
      }
      entre_miembros_ = false;
      const int codigo = inflate(&flujo_, Z_NO_FLUSH);
      if (codigo == Z_STREAM_END) {
        entre_miembros_ = true;
        inflateReset(&flujo_);
        continue;
      }
      if (codigo == Z_BUF_ERROR) continue;  // no progress possible yet: more input comes
      if (codigo != Z_OK) return fallo_datos(flujo_.msg != nullptr ? flujo_.msg : "datos dañados");
    }
    return pedido - flujo_.avail_out;
  }

 private:
  z_stream flujo_{};
  bool iniciado_ = false;
  bool fin_entrada_ = false;
  bool entre_miembros_ = false;
};

// bzip2 as a raw stream, and the one image of a zip, through libarchive.
class DescompresorArchive : public Base {
 public:
  DescompresorArchive(LeerComprimido leer, Contenedor contenedor)
      : Base(std::move(leer)), contenedor_(contenedor), archivo_(archive_read_new()) {}
  ~DescompresorArchive() override { archive_read_free(archivo_); }
  DescompresorArchive(const DescompresorArchive&) = delete;
  DescompresorArchive& operator=(const DescompresorArchive&) = delete;

  Resultado<void> iniciar() {
    if (archivo_ == nullptr) return fallo("No se pudo preparar la descompresión: sin memoria");
    if (contenedor_ == Contenedor::zip) {
      archive_read_support_format_zip_streamable(archivo_);
    } else {
      archive_read_support_filter_bzip2(archivo_);
      archive_read_support_format_raw(archivo_);
    }
    if (archive_read_open(archivo_, this, nullptr, &DescompresorArchive::leer_cb, nullptr) != ARCHIVE_OK)
      return fallo_archive();
    archive_entry* entrada = nullptr;
    if (archive_read_next_header(archivo_, &entrada) != ARCHIVE_OK) return fallo_archive();
    if (contenedor_ == Contenedor::zip) {
      if (archive_entry_filetype(entrada) != AE_IFREG || !nombre_de_imagen(archive_entry_pathname(entrada)))
        return fallo(kZipSinImagen);
      if (archive_entry_size_is_set(entrada) != 0)
        tamano_ = static_cast<std::uint64_t>(archive_entry_size(entrada));
    }
    return {};
  }

  Resultado<std::size_t> leer(std::span<std::byte> destino) override {
    if (fin_ || destino.empty()) return 0;
    const la_ssize_t leidos = archive_read_data(archivo_, destino.data(), destino.size());
    if (leidos < 0) return fallo_archive();
    if (leidos > 0) return static_cast<std::size_t>(leidos);
    fin_ = true;
    if (contenedor_ == Contenedor::zip) {
      // Another file after the image: streamed, it is only found now, after the image was written.
      archive_entry* otra = nullptr;
      const int codigo = archive_read_next_header(archivo_, &otra);
      if (codigo == ARCHIVE_OK) return fallo(kZipVarios);
      if (codigo != ARCHIVE_EOF) return fallo_archive();
    }
    return 0;
  }

 private:
  static la_ssize_t leer_cb(archive* a, void* propio, const void** bloque) {
    auto* yo = static_cast<DescompresorArchive*>(propio);
    auto leidos = yo->rellenar();
    if (!leidos) {
      yo->error_lectura_ = leidos.error();
      archive_set_error(a, EIO, "%s", yo->error_lectura_.c_str());
      return -1;
    }
    *bloque = yo->entrada_.data();
    return static_cast<la_ssize_t>(*leidos);
  }
  Fallo fallo_archive() {
    if (fallo_al_leer_) return fallo(error_lectura_);
    const char* texto = archive_error_string(archivo_);
    return fallo_datos(texto != nullptr ? texto : "formato no reconocido");
  }

  Contenedor contenedor_;
  archive* archivo_;
  std::string error_lectura_;
  bool fin_ = false;
};

// Reads exactly destino.size() bytes at `desde`; false when the file is shorter or a read fails.
bool leer_en(Archivo& archivo, std::uint64_t desde, std::span<std::byte> destino) {
  if (!archivo.posicionar(desde)) return false;
  std::size_t llenos = 0;
  while (llenos < destino.size()) {
    auto leidos = archivo.leer(destino.subspan(llenos));
    if (!leidos || *leidos == 0) return false;
    llenos += *leidos;
  }
  return true;
}

// The smallest xz stream: its header and its footer.
constexpr std::uint64_t kCabeceraYPieXz = std::uint64_t{2} * LZMA_STREAM_HEADER_SIZE;

// Sum of the uncompressed sizes in the indexes of every stream, read from the end of the file backwards.
std::optional<std::uint64_t> tamano_xz(Archivo& archivo) {
  auto largo = archivo.tamano();
  if (!largo) return std::nullopt;
  std::uint64_t fin = *largo;
  std::uint64_t total = 0;
  while (fin > 0) {
    // Stream padding: zero bytes in groups of four between and after streams.
    std::array<std::byte, LZMA_STREAM_HEADER_SIZE> pie{};
    if (fin < kCabeceraYPieXz || !leer_en(archivo, fin - pie.size(), pie)) return std::nullopt;
    if (std::ranges::all_of(std::span(pie).last(4), [](std::byte b) { return b == std::byte{0}; })) {
      fin -= 4;
      continue;
    }
    lzma_stream_flags banderas{};
    if (lzma_stream_footer_decode(&banderas, reinterpret_cast<const std::uint8_t*>(pie.data())) != LZMA_OK)
      return std::nullopt;
    // An index larger than the decoder may take is not read: the size is then unknown.
    if (banderas.backward_size > fin - kCabeceraYPieXz || banderas.backward_size > kMemoriaMaximaXz)
      return std::nullopt;
    std::vector<std::byte> indice(banderas.backward_size);
    if (!leer_en(archivo, fin - LZMA_STREAM_HEADER_SIZE - indice.size(), indice)) return std::nullopt;
    lzma_index* leido = nullptr;
    std::uint64_t limite = kMemoriaMaximaXz;
    std::size_t posicion = 0;
    if (lzma_index_buffer_decode(&leido, &limite, nullptr,
                                 reinterpret_cast<const std::uint8_t*>(indice.data()), &posicion,
                                 indice.size()) != LZMA_OK)
      return std::nullopt;
    total += lzma_index_uncompressed_size(leido);
    const std::uint64_t flujo = lzma_index_stream_size(leido);
    lzma_index_end(leido, nullptr);
    if (flujo > fin) return std::nullopt;
    fin -= flujo;
  }
  return total;
}

// The zip's central directory, read by seeking: exactly one image file, with its size.
class IndiceZip {
 public:
  explicit IndiceZip(Archivo& archivo) : archivo_(archivo), bufer_(kEntrada) {}

  Resultado<std::optional<std::uint64_t>> tamano() {
    auto largo = archivo_.tamano();
    if (!largo) return fallo(largo.error());
    largo_ = *largo;
    if (!archivo_.posicionar(0)) return std::optional<std::uint64_t>{};
    archive* a = archive_read_new();
    if (a == nullptr) return std::optional<std::uint64_t>{};
    archive_read_support_format_zip_seekable(a);
    archive_read_set_read_callback(a, &IndiceZip::leer_cb);
    archive_read_set_seek_callback(a, &IndiceZip::buscar_cb);
    archive_read_set_callback_data(a, this);
    Resultado<std::optional<std::uint64_t>> resultado = std::optional<std::uint64_t>{};
    if (archive_read_open1(a) == ARCHIVE_OK) resultado = recorrer(a);
    archive_read_free(a);
    return resultado;
  }

 private:
  Resultado<std::optional<std::uint64_t>> recorrer(archive* a) {
    std::optional<std::uint64_t> tamano;
    int archivos = 0;
    archive_entry* entrada = nullptr;
    int codigo = 0;
    while ((codigo = archive_read_next_header(a, &entrada)) == ARCHIVE_OK) {
      if (archive_entry_filetype(entrada) == AE_IFDIR) continue;
      if (++archivos > 1) return fallo(kZipVarios);
      if (archive_entry_filetype(entrada) != AE_IFREG || !nombre_de_imagen(archive_entry_pathname(entrada)))
        return fallo(kZipSinImagen);
      if (archive_entry_size_is_set(entrada) != 0)
        tamano = static_cast<std::uint64_t>(archive_entry_size(entrada));
    }
    if (codigo != ARCHIVE_EOF) return std::optional<std::uint64_t>{};  // damaged: the decoder will say so
    if (archivos == 0) return fallo(kZipSinImagen);
    return tamano;
  }

  static la_ssize_t leer_cb(archive* /*a*/, void* propio, const void** bloque) {
    auto* yo = static_cast<IndiceZip*>(propio);
    auto leidos = yo->archivo_.leer(yo->bufer_);
    if (!leidos) return -1;
    yo->posicion_ += *leidos;
    *bloque = yo->bufer_.data();
    return static_cast<la_ssize_t>(*leidos);
  }
  static la_int64_t buscar_cb(archive* /*a*/, void* propio, la_int64_t desplazamiento, int desde) {
    auto* yo = static_cast<IndiceZip*>(propio);
    std::int64_t base = 0;
    if (desde == SEEK_CUR) base = static_cast<std::int64_t>(yo->posicion_);
    if (desde == SEEK_END) base = static_cast<std::int64_t>(yo->largo_);
    const std::int64_t destino = base + desplazamiento;
    if (destino < 0 || !yo->archivo_.posicionar(static_cast<std::uint64_t>(destino))) return ARCHIVE_FATAL;
    yo->posicion_ = static_cast<std::uint64_t>(destino);
    return destino;
  }

  Archivo& archivo_;
  std::vector<std::byte> bufer_;
  std::uint64_t largo_ = 0;
  std::uint64_t posicion_ = 0;
};

}  // namespace

Resultado<std::unique_ptr<Descompresor>> crear_descompresor(Contenedor contenedor, LeerComprimido leer) {
  auto preparar = [](auto descompresor) -> Resultado<std::unique_ptr<Descompresor>> {
    if (auto listo = descompresor->iniciar(); !listo) return fallo(listo.error());
    return std::unique_ptr<Descompresor>(std::move(descompresor));
  };
  switch (contenedor) {
    case Contenedor::xz:
      return preparar(std::make_unique<DescompresorXz>(std::move(leer)));
    case Contenedor::zstd:
      return preparar(std::make_unique<DescompresorZstd>(std::move(leer)));
    case Contenedor::gzip:
      return preparar(std::make_unique<DescompresorGzip>(std::move(leer)));
    case Contenedor::bzip2:
    case Contenedor::zip:
      return preparar(std::make_unique<DescompresorArchive>(std::move(leer), contenedor));
    case Contenedor::ninguno:
      break;
  }
  return fallo("La imagen no está comprimida.");
}

Resultado<std::optional<std::uint64_t>> tamano_descomprimido(Archivo& archivo, Contenedor contenedor) {
  switch (contenedor) {
    case Contenedor::xz:
      return tamano_xz(archivo);
    case Contenedor::zip:
      return IndiceZip(archivo).tamano();
    case Contenedor::zstd:  // its frames are added up by servicios/tamano_registrado
    case Contenedor::gzip:
    case Contenedor::bzip2:
    case Contenedor::ninguno:
      break;
  }
  return std::optional<std::uint64_t>{};
}

}  // namespace vorlane::plataforma
