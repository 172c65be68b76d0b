// Draws the product logo (an indigo disc holding a white ring) and writes
// public/ostrel-icon.png (32 x 32) and public/favicon.ico (PNG images of 16,
// 32, 48, 64, 128 and 256 pixels). Run with: node scripts/make-icons.mjs
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

function logoPixels(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const centre = (size - 1) / 2;
  const scale = size / 16;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const distance = Math.hypot(x - centre, y - centre) / scale;
      // Coverage of the disc and of the ring, each with a soft one-pixel edge.
      const disc = Math.min(1, Math.max(0, (7.8 - distance) * scale));
      const ring = Math.min(1, Math.max(0, (1 - Math.abs(distance - 4)) * scale)) * (distance > 2 ? 1 : 0);
      const i = (y * size + x) * 4;
      rgba[i] = Math.round(99 + (255 - 99) * ring);
      rgba[i + 1] = Math.round(102 + (255 - 102) * ring);
      rgba[i + 2] = Math.round(241 + (255 - 241) * ring);
      rgba[i + 3] = Math.round(255 * disc);
    }
  }
  return rgba;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function png(size) {
  const rgba = logoPixels(size);
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function ico(sizes) {
  const images = sizes.map(png);
  const header = Buffer.alloc(6 + 16 * sizes.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(sizes.length, 4);
  let offset = header.length;
  sizes.forEach((size, i) => {
    const entry = 6 + 16 * i;
    header[entry] = size >= 256 ? 0 : size;
    header[entry + 1] = size >= 256 ? 0 : size;
    header.writeUInt16LE(1, entry + 4); // colour planes
    header.writeUInt16LE(32, entry + 6); // bits per pixel
    header.writeUInt32LE(images[i].length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += images[i].length;
  });
  return Buffer.concat([header, ...images]);
}

const publicDir = new URL('../public/', import.meta.url);
writeFileSync(new URL('ostrel-icon.png', publicDir), png(32));
writeFileSync(new URL('favicon.ico', publicDir), ico([16, 32, 48, 64, 128, 256]));
