#!/usr/bin/env python3
"""Reads an X window dump (xwd) without outside modules.

  captura.py png DUMP.xwd SALIDA.png    writes the dump as a PNG image (to look at it)
  captura.py colores DUMP.xwd           prints how many different colours the image holds
  captura.py pixel DUMP.xwd X Y         prints the colour at (X, Y) as #rrggbb
"""
import struct
import sys
import zlib


def leer_xwd(ruta):
    with open(ruta, "rb") as f:
        datos = f.read()
    campos = struct.unpack(">25I", datos[:100])
    (tam_cabecera, _version, _formato, _prof, ancho, alto, _desp, orden_bytes, _unidad, _orden_bits,
     _relleno, bits_pixel, bytes_linea, _clase, m_rojo, m_verde, m_azul, _bits_rgb, _entradas,
     ncolores) = campos[:20]
    if bits_pixel not in (24, 32):
        raise SystemExit(f"formato de volcado no admitido: {bits_pixel} bits por píxel")
    inicio = tam_cabecera + ncolores * 12
    paso = bits_pixel // 8
    orden = "little" if orden_bytes == 0 else "big"

    def desplazamiento(mascara):
        d = 0
        while mascara and not (mascara >> d) & 1:
            d += 1
        return d

    dr, dg, db = desplazamiento(m_rojo), desplazamiento(m_verde), desplazamiento(m_azul)
    filas = []
    for y in range(alto):
        base = inicio + y * bytes_linea
        fila = bytearray()
        for x in range(ancho):
            v = int.from_bytes(datos[base + x * paso: base + x * paso + paso], orden)
            fila += bytes(((v & m_rojo) >> dr, (v & m_verde) >> dg, (v & m_azul) >> db))
        filas.append(bytes(fila))
    return ancho, alto, filas


def escribir_png(ruta, ancho, alto, filas):
    def trozo(tipo, cuerpo):
        return (struct.pack(">I", len(cuerpo)) + tipo + cuerpo
                + struct.pack(">I", zlib.crc32(tipo + cuerpo) & 0xFFFFFFFF))

    crudo = b"".join(b"\x00" + f for f in filas)
    with open(ruta, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(trozo(b"IHDR", struct.pack(">IIBBBBB", ancho, alto, 8, 2, 0, 0, 0)))
        f.write(trozo(b"IDAT", zlib.compress(crudo, 6)))
        f.write(trozo(b"IEND", b""))


def main(argv):
    orden, ruta = argv[1], argv[2]
    ancho, alto, filas = leer_xwd(ruta)
    if orden == "png":
        escribir_png(argv[3], ancho, alto, filas)
    elif orden == "colores":
        colores = set()
        for f in filas:
            colores.update(f[i:i + 3] for i in range(0, len(f), 3))
        print(len(colores))
    elif orden == "pixel":
        x, y = int(argv[3]), int(argv[4])
        print("#%02x%02x%02x" % tuple(filas[y][x * 3: x * 3 + 3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
