// Reads the colour tokens of the style sheet, so that tests can check what colour a `var(--…)`
// value of a screen stands for.
import { readFileSync } from 'node:fs';

const SHEET = new URL('./styles.css', import.meta.url);

let tokens = null;

function load() {
  tokens = new Map();
  for (const [, name, value] of readFileSync(SHEET, 'utf8').matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) tokens.set(name, value.trim());
  return tokens;
}

/** The value a text of the form `var(--name)` stands for (followed through other tokens), lower case. */
export function resolveToken(text) {
  const table = tokens ?? load();
  let value = text;
  for (let depth = 0; depth < 10; depth += 1) {
    const m = /^var\((--[\w-]+)\)$/.exec(value);
    if (!m) return value.toLowerCase();
    if (!table.has(m[1])) throw new Error(`no token ${m[1]} in ui/styles.css`);
    value = table.get(m[1]);
  }
  throw new Error(`token ${text} does not resolve`);
}
