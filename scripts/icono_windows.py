#!/usr/bin/env python3
"""Packs the program icon's PNG images (dist/iconos/{size}.png, drawn by dibujar_icono.py) into one
Windows .ico file, each image stored as PNG, for the executable's icon group. The Windows build runs
it: python3 scripts/icono_windows.py OUTPUT.ico IMAGE.png...
"""
import struct
import sys


def medidas_png(datos, nombre):
    if datos[:8] != b"\x89PNG\r\n\x1a\n" or datos[12:16] != b"IHDR":
        raise SystemExit(f"{nombre} no es una imagen PNG")
    ancho, alto = struct.unpack(">II", datos[16:24])
    if ancho != alto or not 1 <= ancho <= 256:
        raise SystemExit(f"{nombre}: un icono es cuadrado y de 1 a 256 píxeles de lado")
    return ancho


def main():
    if len(sys.argv) < 3:
        raise SystemExit("uso: icono_windows.py SALIDA.ico IMAGEN.png...")
    salida, nombres = sys.argv[1], sys.argv[2:]
    imagenes = []
    for nombre in nombres:
        with open(nombre, "rb") as f:
            datos = f.read()
        imagenes.append((medidas_png(datos, nombre), datos))
    imagenes.sort(key=lambda i: i[0])
    # ICONDIR, then one 16-byte ICONDIRENTRY per image, then the images. A side of 256 is written as 0.
    cabecera = struct.pack("<HHH", 0, 1, len(imagenes))
    posicion = 6 + 16 * len(imagenes)
    entradas, cuerpos = b"", b""
    for lado, datos in imagenes:
        entradas += struct.pack("<BBBBHHII", lado % 256, lado % 256, 0, 0, 1, 32, len(datos), posicion)
        cuerpos += datos
        posicion += len(datos)
    with open(salida, "wb") as f:
        f.write(cabecera + entradas + cuerpos)


if __name__ == "__main__":
    main()
