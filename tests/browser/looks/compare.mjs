// Compares two directories of screen shots pixel by pixel:
//
//     node tests/browser/looks/compare.mjs BEFORE_DIR AFTER_DIR [DIFF_DIR]
//
// Lists every screen whose pixels differ (count and bounding box), and every screen that is in one
// directory only; writes for each differing screen DIFF_DIR/<screen>.png (default AFTER_DIR/diff):
// the before image faded, differing pixels in solid red. Exits 1 when anything differs.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { decodePng, encodePng } from './png.mjs';

const [before, after, diffDir = join(after ?? '.', 'diff')] = process.argv.slice(2);
if (!before || !after) {
  console.error('usage: compare.mjs BEFORE_DIR AFTER_DIR [DIFF_DIR]');
  process.exit(2);
}

const shots = (dir) => new Set(readdirSync(dir).filter((n) => n.endsWith('.png')));
const a = shots(before);
const b = shots(after);
const all = [...new Set([...a, ...b])].sort();
let differing = 0;

for (const file of all) {
  const name = file.replace(/\.png$/, '');
  if (!a.has(file) || !b.has(file)) {
    console.log(`${name}: only in ${a.has(file) ? before : after}`);
    differing += 1;
    continue;
  }
  const x = decodePng(readFileSync(join(before, file)));
  const y = decodePng(readFileSync(join(after, file)));
  if (x.width !== y.width || x.height !== y.height) {
    console.log(`${name}: size ${x.width}x${x.height} before, ${y.width}x${y.height} after`);
    differing += 1;
    continue;
  }
  const out = Buffer.alloc(x.data.length);
  let count = 0;
  let [left, top, right, bottom] = [Infinity, Infinity, -1, -1];
  for (let i = 0; i < x.data.length; i += 4) {
    const same = x.data[i] === y.data[i] && x.data[i + 1] === y.data[i + 1] && x.data[i + 2] === y.data[i + 2] && x.data[i + 3] === y.data[i + 3];
    if (same) {
      // The unchanged picture, faded towards white.
      for (let k = 0; k < 3; k += 1) out[i + k] = 255 - ((255 - x.data[i + k]) >> 2);
      out[i + 3] = 255;
    } else {
      out.set([255, 0, 0, 255], i);
      count += 1;
      const p = i / 4;
      const px = p % x.width;
      const py = Math.floor(p / x.width);
      left = Math.min(left, px);
      right = Math.max(right, px);
      top = Math.min(top, py);
      bottom = Math.max(bottom, py);
    }
  }
  if (count === 0) continue;
  differing += 1;
  if (!existsSync(diffDir)) mkdirSync(diffDir, { recursive: true });
  writeFileSync(join(diffDir, file), encodePng({ width: x.width, height: x.height, data: out }));
  console.log(`${name}: ${count} pixels differ in x ${left}-${right}, y ${top}-${bottom} (${join(diffDir, file)})`);
}

console.log(differing === 0 ? `${all.length} screens, no difference` : `${all.length} screens, ${differing} differ`);
process.exit(differing === 0 ? 0 : 1);
