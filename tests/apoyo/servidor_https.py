#!/usr/bin/env python3
"""HTTPS server for the tests, on 127.0.0.1 with a port chosen by the system (printed as "PUERTO n").

It makes its own throwaway certification authority and server certificate with the openssl command in
--certificados (ca.pem is what clients must trust) and serves the files of --carpeta. Each request is
appended to --registro as one JSON line {"ruta": ..., "cabeceras": [[name, value], ...]}.

Routes:
  /f/NAME                 the file; "Range: bytes=N-" gives 206, or 416 when N is at or past the end
  /redir/K/f/NAME         302 to /redir/K-1/f/NAME ... and /redir/0/f/NAME serves the file
  /a-http/f/NAME          302 to the same file on the plain HTTP server (printed as "HTTP n")
  anything else, or a missing file: 404
Query options of /f/:
  rango=ignorar           answer a range request with 200 and the whole file
  desde=K                 answer a range request with 206 from byte K, whatever byte was asked for
  gzip=1                  gzip-encode the body when the request's accept-encoding allows gzip
  bomba=N                 whatever was asked for: content-encoding gzip, a body of N MiB of zeros
                          gzip-encoded (about 1 KiB per MiB), no content-length
  longitud=VALUE          send VALUE as content-length ("ausente": no content-length at all)
  cortar=N                close the connection after N body bytes
  parar=N                 after N body bytes send nothing more until killed
  cortes=M                cortar and parar apply only to the first M requests for this address
  ocupado=N               the N requests after the first answer 503
  etag=cambia             the file's ETag changes after the first request
  pausa=S                 wait S seconds before each MiB of the body after the first (a slow server)
  tipo=TYPE               content-type (default application/octet-stream)
Every answer from /f/ carries a strong ETag and a Last-Modified; "If-Range" with anything else than
the current one of them makes a range request get the whole file (200). Requests are counted per
address (path and query) for cortes, ocupado and etag.
Every response closes its connection.

The same routes are also served over plain HTTP on another port, printed as "HTTP n" after the others.

With --proxy-registro FILE it also runs a plain HTTP proxy on another port (printed as "PROXY n"
after the server's port) that only tunnels CONNECT requests, and appends each tunnel's target to FILE.
"""
import argparse
import gzip
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib


def generar_certificados(carpeta):
    os.makedirs(carpeta, exist_ok=True)
    if os.path.exists(os.path.join(carpeta, "servidor.pem")):
        return
    def openssl(*argumentos):
        subprocess.run(["openssl", *argumentos], cwd=carpeta, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    clave_ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *clave_ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Autoridad de prueba", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *clave_ec, "-keyout", "servidor.key", "-out", "servidor.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(carpeta, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "servidor.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "servidor.pem", "-days", "2", "-extfile", "ext.cnf")


class Manejador(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    carpeta = "."
    registro = None
    candado = threading.Lock()
    puerto_http = 0
    cuentas = {}

    def contar(self):
        with self.candado:
            n = self.cuentas.get(self.path, 0) + 1
            self.cuentas[self.path] = n
        return n

    def log_message(self, *args):
        pass

    def anotar(self):
        if self.registro is None:
            return
        linea = json.dumps({"ruta": self.path, "cabeceras": [[k, v] for k, v in self.headers.items()]})
        with self.candado, open(self.registro, "a") as f:
            f.write(linea + "\n")

    def responder_vacio(self, codigo, extra=()):
        self.send_response(codigo)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("content-length", "0")
        self.send_header("connection", "close")
        self.end_headers()
        self.close_connection = True

    def do_GET(self):
        self.anotar()
        partes = urllib.parse.urlsplit(self.path)
        opciones = dict(urllib.parse.parse_qsl(partes.query, keep_blank_values=True))
        ruta = partes.path
        if ruta.startswith("/redir/"):
            _, _, k, resto = ruta.split("/", 3)
            k = int(k)
            if k > 0:
                destino = "/redir/%d/%s" % (k - 1, resto)
                if partes.query:
                    destino += "?" + partes.query
                return self.responder_vacio(302, [("location", destino)])
            ruta = "/" + resto
        if ruta.startswith("/a-http/"):
            destino = "http://127.0.0.1:%d/%s" % (self.puerto_http, ruta[len("/a-http/"):])
            if partes.query:
                destino += "?" + partes.query
            return self.responder_vacio(302, [("location", destino)])
        if not ruta.startswith("/f/"):
            return self.responder_vacio(404)
        archivo = os.path.join(self.carpeta, urllib.parse.unquote(ruta[3:]))
        if not os.path.isfile(archivo):
            return self.responder_vacio(404)
        self.servir(archivo, opciones)

    def servir_bomba(self, megas):
        self.send_response(200)
        self.send_header("content-type", "application/octet-stream")
        self.send_header("content-encoding", "gzip")
        self.send_header("connection", "close")
        self.end_headers()
        self.close_connection = True
        compresor = zlib.compressobj(9, zlib.DEFLATED, 16 + 15)
        ceros = bytes(1 << 20)
        for _ in range(megas):
            self.wfile.write(compresor.compress(ceros))
        self.wfile.write(compresor.flush())

    def servir(self, archivo, opciones):
        if "bomba" in opciones:
            return self.servir_bomba(int(opciones["bomba"]))
        numero = self.contar()
        if "ocupado" in opciones and 1 < numero <= 1 + int(opciones["ocupado"]):
            return self.responder_vacio(503)
        tamano = os.path.getsize(archivo)
        estado = os.stat(archivo)
        if opciones.get("etag") == "cambia":
            etag = '"v%d"' % (1 if numero == 1 else 2)
        else:
            etag = '"%d-%d"' % (tamano, estado.st_mtime_ns)
        fecha = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(estado.st_mtime))
        inicio = 0
        codigo = 200
        cabeceras = [("etag", etag), ("last-modified", fecha)]
        rango = self.headers.get("range")
        si_rango = self.headers.get("if-range")
        if si_rango is not None and si_rango not in (etag, fecha):
            rango = None
        if rango and rango.startswith("bytes=") and rango.endswith("-") and opciones.get("rango") != "ignorar":
            inicio = int(opciones.get("desde", rango[6:-1]))
            if inicio >= tamano:
                return self.responder_vacio(416, [("content-range", "bytes */%d" % tamano)])
            codigo = 206
            cabeceras.append(("content-range", "bytes %d-%d/%d" % (inicio, tamano - 1, tamano)))
        cuerpo = None
        acepta_gzip = "gzip" in self.headers.get("accept-encoding", "")
        if opciones.get("gzip") == "1" and acepta_gzip:
            with open(archivo, "rb") as f:
                f.seek(inicio)
                cuerpo = gzip.compress(f.read())
            cabeceras.append(("content-encoding", "gzip"))
        largo = len(cuerpo) if cuerpo is not None else tamano - inicio
        longitud = opciones.get("longitud", str(largo))
        self.send_response(codigo)
        self.send_header("content-type", opciones.get("tipo", "application/octet-stream"))
        for k, v in cabeceras:
            self.send_header(k, v)
        if longitud != "ausente":
            self.send_header("content-length", longitud)
        self.send_header("connection", "close")
        self.end_headers()
        self.close_connection = True
        limite = largo
        if "cortes" in opciones and numero > int(opciones["cortes"]):
            opciones.pop("cortar", None)
            opciones.pop("parar", None)
        if "cortar" in opciones:
            limite = min(limite, int(opciones["cortar"]))
        parar = int(opciones["parar"]) if "parar" in opciones else None
        if parar is not None:
            limite = min(limite, parar)
        # pausa=S: a slow server, S seconds before each piece of 1 MiB after the first.
        pausa = float(opciones.get("pausa", "0"))
        enviados = 0
        if cuerpo is not None:
            self.wfile.write(cuerpo[:limite])
            enviados = limite
        else:
            with open(archivo, "rb") as f:
                f.seek(inicio)
                while enviados < limite:
                    if pausa and enviados:
                        self.wfile.flush()
                        time.sleep(pausa)
                    pieza = f.read(min(1 << 20, limite - enviados))
                    if not pieza:
                        break
                    self.wfile.write(pieza)
                    enviados += len(pieza)
        if parar is not None:
            self.wfile.flush()
            while True:
                time.sleep(3600)


class Tunel(socketserver.StreamRequestHandler):
    registro = None

    def handle(self):
        linea = self.rfile.readline().decode("latin-1")
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        metodo, destino, _ = linea.split(" ", 2)
        if metodo != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\ncontent-length: 0\r\n\r\n")
            return
        with open(self.registro, "a") as f:
            f.write(destino + "\n")
        host, puerto = destino.rsplit(":", 1)
        with socket.create_connection((host, int(puerto))) as servidor:
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            def copiar(de, a):
                try:
                    while datos := de.recv(1 << 16):
                        a.sendall(datos)
                except OSError:
                    pass
                finally:
                    try:
                        a.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
            ida = threading.Thread(target=copiar, args=(self.connection, servidor), daemon=True)
            ida.start()
            copiar(servidor, self.connection)
            ida.join()


class Servidor(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that drop the connection early are part of the tests; anything else is reported.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def main():
    argumentos = argparse.ArgumentParser()
    argumentos.add_argument("--carpeta", required=True)
    argumentos.add_argument("--certificados", required=True)
    argumentos.add_argument("--registro")
    argumentos.add_argument("--proxy-registro")
    a = argumentos.parse_args()
    generar_certificados(a.certificados)
    Manejador.carpeta = a.carpeta
    Manejador.registro = a.registro
    servidor = Servidor(("127.0.0.1", 0), Manejador)
    contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexto.load_cert_chain(os.path.join(a.certificados, "servidor.pem"),
                             os.path.join(a.certificados, "servidor.key"))
    servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
    plano = Servidor(("127.0.0.1", 0), Manejador)
    Manejador.puerto_http = plano.server_address[1]
    threading.Thread(target=plano.serve_forever, daemon=True).start()
    print("PUERTO %d" % servidor.server_address[1], flush=True)
    if a.proxy_registro:
        Tunel.registro = a.proxy_registro
        proxy = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Tunel)
        proxy.daemon_threads = True
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        print("PROXY %d" % proxy.server_address[1], flush=True)
    print("HTTP %d" % plano.server_address[1], flush=True)
    servidor.serve_forever()


if __name__ == "__main__":
    main()
