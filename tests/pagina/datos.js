'use strict';
// Native answers shared by the page tests.
const { GB } = require('./entorno');

const VSOS = {
  nombre: 'Vorlane Studio OS',
  version: '2.0',
  descripcion: 'El sistema de Vorlane Studio',
  tamano: 4 * GB,
  url: 'https://vorlane.example/imagenes/vsos-2.0.iso',
  archivo: 'vsos-2.0.iso',
  sha256: 'ab'.repeat(32),
};
const UBUNTU = {
  id: 'ubuntu',
  nombre: 'Ubuntu',
  version: '24.04',
  descripcion: 'Escritorio GNOME',
  tamano: 6 * GB,
  url: 'https://vorlane.example/imagenes/ubuntu.iso',
  archivo: 'ubuntu.iso',
};
const FEDORA = { id: 'fedora', nombre: 'Fedora', version: '41', descripcion: 'Workstation', tamano: 2.5 * GB };
const CATALOGO = { vsos: [VSOS], linux: [UBUNTU, FEDORA] };

const KINGSTON = { id: 'sdb', nombre: 'Kingston DataTraveler', tamano: 16 * GB, detalle: 'USB · /dev/sdb' };
const SANDISK = { id: 'sdc', nombre: 'SanDisk Cruzer', tamano: 8 * GB, detalle: 'USB · /dev/sdc' };

const valor = (v) => ({ valor: v });
const error = (texto) => ({ error: texto });
const PENDIENTE = { pendiente: true };

module.exports = { VSOS, UBUNTU, FEDORA, CATALOGO, KINGSTON, SANDISK, valor, error, PENDIENTE };
