"""A pendrive that lies, as one file in a FUSE mount, for tests that put a loop device over it.

Usage: pendrive_falso.py MOUNT_DIR BACKING_FILE CLAIMED_SIZE [--real N] [--pierde-desde D]

The mount holds one file, "disco", of CLAIMED_SIZE bytes; what it keeps is stored in BACKING_FILE.
--real N          only N bytes are really there: offsets wrap around (offset mod N), as counterfeit
                  pendrives do.
--pierde-desde D  writes longer than 64 KiB that start at or past D are acknowledged and dropped, as
                  a pendrive whose flash silently stops taking a long write; short writes still land.
The file's I/O bypasses the kernel's cache (direct_io), so every read asks this process.
"""
import errno
import os
import stat
import sys

import fusepy

LARGA = 64 * 1024


class PendriveFalso(fusepy.Operations):
    def __init__(self, respaldo, tamano, real, pierde_desde):
        self.fd = os.open(respaldo, os.O_RDWR)
        self.tamano = tamano
        self.real = real or tamano
        self.pierde_desde = pierde_desde

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path == "/disco":
            return {"st_mode": stat.S_IFREG | 0o600, "st_nlink": 1, "st_size": self.tamano}
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "disco"]

    def open(self, path, flags):
        if path != "/disco":
            raise fusepy.FuseOSError(errno.ENOENT)
        return 0

    def truncate(self, path, length, fh=None):
        return 0

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        return 0

    # Splits [desplazamiento, +largo) into the pieces it really lands on.
    def _trozos(self, desplazamiento, largo):
        while largo > 0:
            real = desplazamiento % self.real
            n = min(largo, self.real - real)
            yield real, n
            desplazamiento += n
            largo -= n

    def read(self, path, size, offset, fh):
        size = max(0, min(size, self.tamano - offset))
        return b"".join(os.pread(self.fd, n, real) for real, n in self._trozos(offset, size))

    def write(self, path, data, offset, fh):
        if self.pierde_desde is not None and offset >= self.pierde_desde and len(data) > LARGA:
            return len(data)
        hecho = 0
        for real, n in self._trozos(offset, len(data)):
            os.pwrite(self.fd, data[hecho:hecho + n], real)
            hecho += n
        return len(data)


def main():
    montaje, respaldo, tamano = sys.argv[1], sys.argv[2], int(sys.argv[3])
    real = pierde = None
    resto = sys.argv[4:]
    while resto:
        opcion, valor = resto[0], int(resto[1])
        resto = resto[2:]
        if opcion == "--real":
            real = valor
        elif opcion == "--pierde-desde":
            pierde = valor
        else:
            sys.exit("opción desconocida: " + opcion)
    fusepy.FUSE(PendriveFalso(respaldo, tamano, real, pierde), montaje, foreground=True, nothreads=True,
                direct_io=True, big_writes=True, max_write=LARGA * 2)


if __name__ == "__main__":
    main()
