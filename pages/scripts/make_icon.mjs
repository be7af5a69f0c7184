// Draws the page icon (public/tessellon.ico): the mark on the indigo tile, at
// 16, 32 and 48 pixels, each stored as a PNG inside the ICO container. Run it
// by hand after changing the mark; the build only copies the result.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SIZES = [16, 32, 48];
const SAMPLES = 4;

function roundedRect(x, y, left, top, width, height, radius) {
  if (x < left || x > left + width || y < top || y > top + height) return false;
  const cx = Math.min(Math.max(x, left + radius), left + width - radius);
  const cy = Math.min(Math.max(y, top + radius), top + height - radius);
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2;
}

// The mark on a 128 grid, as in the page's vector drawing.
function inMark(x, y) {
  const leftBracket =
    (roundedRect(x, y, 22, 22, 14, 84, 6) || roundedRect(x, y, 22, 22, 28, 14, 6) || roundedRect(x, y, 22, 92, 28, 14, 6));
  const rightBracket =
    (roundedRect(x, y, 92, 22, 14, 84, 6) || roundedRect(x, y, 78, 22, 28, 14, 6) || roundedRect(x, y, 78, 92, 28, 14, 6));
  if (leftBracket || rightBracket) return 1;
  if (roundedRect(x, y, 52, 42, 20, 20, 5)) return 1;
  if (roundedRect(x, y, 56, 66, 20, 20, 5)) return 0.55;
  return 0;
}

function pixel(size, px, py) {
  let tile = 0;
  let ink = 0;
  for (let sy = 0; sy < SAMPLES; sy++) {
    for (let sx = 0; sx < SAMPLES; sx++) {
      const x = ((px + (sx + 0.5) / SAMPLES) / size) * 128;
      const y = ((py + (sy + 0.5) / SAMPLES) / size) * 128;
      if (roundedRect(x, y, 0, 0, 128, 128, 28)) {
        tile += 1;
        ink += inMark(x, y);
      }
    }
  }
  const n = SAMPLES * SAMPLES;
  const t = (py + 0.5) / size;
  const top = [0x41, 0x43, 0x78];
  const bottom = [0x2a, 0x2c, 0x52];
  const mark = [0xd4, 0xd6, 0xff];
  const base = top.map((c, i) => c + (bottom[i] - c) * t);
  const share = tile === 0 ? 0 : ink / tile;
  const rgb = base.map((c, i) => Math.round(c + (mark[i] - c) * share));
  return [...rgb, Math.round((tile / n) * 255)];
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(size) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = [0];
    for (let x = 0; x < size; x++) row.push(...pixel(size, x, y));
    rows.push(Buffer.from(row));
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const images = SIZES.map(png);
const directory = Buffer.alloc(6 + 16 * images.length);
directory.writeUInt16LE(0, 0);
directory.writeUInt16LE(1, 2);
directory.writeUInt16LE(images.length, 4);
let offset = directory.length;
images.forEach((image, i) => {
  const at = 6 + 16 * i;
  directory.writeUInt8(SIZES[i] % 256, at);
  directory.writeUInt8(SIZES[i] % 256, at + 1);
  directory.writeUInt16LE(1, at + 4);
  directory.writeUInt16LE(32, at + 6);
  directory.writeUInt32LE(image.length, at + 8);
  directory.writeUInt32LE(offset, at + 12);
  offset += image.length;
});
writeFileSync(new URL("../public/tessellon.ico", import.meta.url), Buffer.concat([directory, ...images]));
