#!/usr/bin/env python3
"""Draws the program icon: a white pendrive on a rounded teal tile, as RGBA PNG files.

Writes dist/icono.png (128 x 128, shown in the page header) and dist/iconos/{size}.png for the
window and the desktop menu. Only the standard library is used, so the drawing can be made again
anywhere: python3 scripts/dibujar_icono.py
"""
import math
import os
import struct
import zlib

TAMANOS = (16, 32, 48, 64, 128, 256)
MUESTRAS = 4  # subsamples per pixel side, for smooth edges

ACENTO_ARRIBA = (0x1A, 0xA6, 0xBF)
ACENTO_ABAJO = (0x00, 0x6A, 0x7E)
BLANCO = (0xFF, 0xFF, 0xFF)
METAL = (0xD9, 0xE6, 0xEA)
ACENTO = (0x00, 0x82, 0x9A)


def en_rectangulo_redondeado(x, y, x0, y0, x1, y1, radio):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + radio), x1 - radio)
    cy = min(max(y, y0 + radio), y1 - radio)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radio * radio


def distancia_a_segmento(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def color_en(x, y):
    """Colour of the point (x, y) of the unit square, or None where the icon is transparent."""
    if not en_rectangulo_redondeado(x, y, 0.03, 0.03, 0.97, 0.97, 0.22):
        return None
    t = (y - 0.03) / 0.94
    fondo = tuple(round(a + (b - a) * t) for a, b in zip(ACENTO_ARRIBA, ACENTO_ABAJO))

    # Connector with its two contact windows.
    if 0.40 <= x <= 0.60 and 0.13 <= y <= 0.33:
        if 0.205 <= y <= 0.255 and (0.44 <= x <= 0.48 or 0.52 <= x <= 0.56):
            return fondo
        return METAL
    # Body, with a downward chevron: the system goes onto the pendrive.
    if en_rectangulo_redondeado(x, y, 0.31, 0.31, 0.69, 0.87, 0.08):
        ancho = 0.035
        if (distancia_a_segmento(x, y, 0.41, 0.52, 0.50, 0.68) <= ancho
                or distancia_a_segmento(x, y, 0.59, 0.52, 0.50, 0.68) <= ancho):
            return ACENTO
        return BLANCO
    return fondo


def dibujar(tamano):
    filas = []
    paso = 1.0 / (tamano * MUESTRAS)
    for fila in range(tamano):
        bytes_fila = bytearray([0])  # filter type: none
        for columna in range(tamano):
            r = g = b = cubiertas = 0
            for sy in range(MUESTRAS):
                for sx in range(MUESTRAS):
                    c = color_en((columna * MUESTRAS + sx + 0.5) * paso, (fila * MUESTRAS + sy + 0.5) * paso)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        cubiertas += 1
            if cubiertas:
                bytes_fila += bytes((round(r / cubiertas), round(g / cubiertas), round(b / cubiertas),
                                     round(255 * cubiertas / MUESTRAS ** 2)))
            else:
                bytes_fila += bytes(4)
        filas.append(bytes(bytes_fila))
    return png(tamano, tamano, b"".join(filas))


def trozo(tipo, datos):
    return struct.pack(">I", len(datos)) + tipo + datos + struct.pack(">I", zlib.crc32(tipo + datos))


def png(ancho, alto, datos_filtrados):
    cabecera = struct.pack(">IIBBBBB", ancho, alto, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", cabecera)
            + trozo(b"IDAT", zlib.compress(datos_filtrados, 9)) + trozo(b"IEND", b""))


def main():
    dist = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dist")
    os.makedirs(os.path.join(dist, "iconos"), exist_ok=True)
    for tamano in TAMANOS:
        imagen = dibujar(tamano)
        with open(os.path.join(dist, "iconos", f"{tamano}.png"), "wb") as f:
            f.write(imagen)
        if tamano == 128:
            with open(os.path.join(dist, "icono.png"), "wb") as f:
                f.write(imagen)


if __name__ == "__main__":
    main()
