#!/usr/bin/python3
"""A stand-in for UDisks2 on a private bus of its own.

Usage: udisks_falso.py ESCENARIO REGISTRO

Starts a private dbus-daemon, owns org.freedesktop.UDisks2 on it with the objects of ESCENARIO (JSON:
{"objetos": {path: {interface: {property: value}}}, "fallos": {"path Method": "error name"}}), prints
the bus address on one line, and appends "path Method" to REGISTRO for every method called. Ends with
its bus on SIGTERM.
"""
import json
import os
import signal
import subprocess
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

SERVICIO = 'org.freedesktop.UDisks2'
RAIZ = '/org/freedesktop/UDisks2'
INTERFACES = '''
<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Filesystem">
    <method name="Unmount"><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Drive">
    <method name="PowerOff"><arg type="a{sv}" direction="in"/></method>
    <method name="Eject"><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>
'''
TIPOS = {'Device': 'ay', 'Drive': 'o', 'Table': 'o', 'MountPoints': 'aay', 'CanPowerOff': 'b', 'Ejectable': 'b'}


def variante(nombre, valor):
    tipo = TIPOS[nombre]
    if tipo == 'ay':
        return GLib.Variant('ay', valor.encode() + b'\0')
    if tipo == 'aay':
        return GLib.Variant('aay', [m.encode() + b'\0' for m in valor])
    return GLib.Variant(tipo, valor)


def main():
    escenario = json.load(open(sys.argv[1]))
    registro = sys.argv[2]
    bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address'],
                           stdout=subprocess.PIPE, text=True)
    direccion = bus.stdout.readline().strip()
    conexion = Gio.DBusConnection.new_for_address_sync(
        direccion,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    nodo = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    objetos = escenario.get('objetos', {})
    fallos = escenario.get('fallos', {})

    def llamada(_con, _emisor, ruta, _interfaz, metodo, _argumentos, invocacion):
        with open(registro, 'a') as r:
            r.write(f'{ruta} {metodo}\n')
        if metodo == 'GetManagedObjects':
            todo = {ruta_o: {i: {p: variante(p, v) for p, v in props.items()} for i, props in ifaces.items()}
                    for ruta_o, ifaces in objetos.items()}
            invocacion.return_value(GLib.Variant('(a{oa{sa{sv}}})', (todo,)))
            return
        error = fallos.get(f'{ruta} {metodo}')
        if error:
            invocacion.return_dbus_error(error, f'{metodo} falló en {ruta}')
        else:
            invocacion.return_value(None)

    conexion.register_object(RAIZ, nodo.lookup_interface('org.freedesktop.DBus.ObjectManager'), llamada, None, None)
    for ruta, ifaces in objetos.items():
        for nombre in ('org.freedesktop.UDisks2.Filesystem', 'org.freedesktop.UDisks2.Drive'):
            if nombre in ifaces:
                conexion.register_object(ruta, nodo.lookup_interface(nombre), llamada, None, None)
    conexion.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                       GLib.Variant('(su)', (SERVICIO, 0)), None, Gio.DBusCallFlags.NONE, -1, None)

    bucle = GLib.MainLoop()

    def terminar(*_):
        bucle.quit()
        return GLib.SOURCE_REMOVE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, terminar)
    print(direccion, flush=True)
    try:
        bucle.run()
    finally:
        bus.terminate()
        bus.wait()


if __name__ == '__main__':
    os.environ.pop('DBUS_SESSION_BUS_ADDRESS', None)
    main()
