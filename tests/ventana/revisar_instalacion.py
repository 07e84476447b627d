#!/usr/bin/env python3
"""Checks the installed desktop files that go with the program: the polkit policy (well-formed, the
helper's action with its message, administrator authentication every time, and the installed program's
absolute path with "--ayudante" as the command it covers), the AppStream metadata and the scalable icon.

Usage: revisar_instalacion.py PREFIX APPLICATION_ID POLKIT_ACTION_ID
Prints one line per problem and ends with code 1 when there is any.
"""
import os
import sys
import xml.etree.ElementTree as ET

MENSAJE = "Vorlane USB necesita permiso para borrar y grabar el pendrive"


def leer_xml(ruta, problemas):
    if not os.path.isfile(ruta):
        problemas.append(f"falta {ruta}")
        return None
    try:
        return ET.parse(ruta).getroot()
    except ET.ParseError as error:
        problemas.append(f"{ruta} no es XML bien formado: {error}")
        return None


def revisar_politica(prefijo, id_aplicacion, accion, problemas):
    ruta = os.path.join(prefijo, "share", "polkit-1", "actions", f"{id_aplicacion}.policy")
    raiz = leer_xml(ruta, problemas)
    if raiz is None:
        return
    acciones = raiz.findall("action")
    if [a.get("id") for a in acciones] != [accion]:
        problemas.append(f"la política declara {[a.get('id') for a in acciones]}, se esperaba [{accion!r}]")
        return
    nodo = acciones[0]
    if nodo.findtext("message") != MENSAJE:
        problemas.append(f"mensaje {nodo.findtext('message')!r}")
    for clave in ("allow_any", "allow_inactive", "allow_active"):
        valor = nodo.findtext(f"defaults/{clave}")
        if valor != "auth_admin":
            problemas.append(f"{clave} es {valor!r}, se esperaba 'auth_admin'")
    anotaciones = {a.get("key"): a.text for a in nodo.findall("annotate")}
    esperadas = {
        "org.freedesktop.policykit.exec.path": os.path.join(prefijo, "bin", "vorlane-usb"),
        "org.freedesktop.policykit.exec.argv1": "--ayudante",
    }
    if anotaciones != esperadas:
        problemas.append(f"anotaciones {anotaciones}, se esperaban {esperadas}")


def revisar_metainfo(prefijo, id_aplicacion, problemas):
    ruta = os.path.join(prefijo, "share", "metainfo", f"{id_aplicacion}.metainfo.xml")
    raiz = leer_xml(ruta, problemas)
    if raiz is None:
        return
    if raiz.findtext("id") != id_aplicacion:
        problemas.append(f"metainfo: id {raiz.findtext('id')!r}")
    if raiz.findtext("launchable[@type='desktop-id']") != f"{id_aplicacion}.desktop":
        problemas.append(f"metainfo: launchable {raiz.findtext('launchable')!r}")
    if "@" in open(ruta, encoding="utf-8").read():
        problemas.append("metainfo: quedó un marcador sin reemplazar")


def revisar_icono(prefijo, id_aplicacion, problemas):
    ruta = os.path.join(prefijo, "share", "icons", "hicolor", "scalable", "apps", f"{id_aplicacion}.svg")
    raiz = leer_xml(ruta, problemas)
    if raiz is not None and raiz.tag != "{http://www.w3.org/2000/svg}svg":
        problemas.append(f"{ruta} no es un SVG: {raiz.tag}")


def main():
    prefijo, id_aplicacion, accion = sys.argv[1:4]
    prefijo = os.path.abspath(prefijo)
    problemas = []
    revisar_politica(prefijo, id_aplicacion, accion, problemas)
    revisar_metainfo(prefijo, id_aplicacion, problemas)
    revisar_icono(prefijo, id_aplicacion, problemas)
    for problema in problemas:
        print(f"FALLO: {problema}")
    sys.exit(1 if problemas else 0)


if __name__ == "__main__":
    main()
