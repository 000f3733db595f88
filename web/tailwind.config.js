// The utility classes draw on the design tokens of ui/styles.css (ui/tokenTheme.js names the
// classes each token gives); the page base comes from preflight.
import { readFileSync } from 'node:fs';
import palette from 'tailwindcss/colors.js';
import { tokenNames, tokenTheme } from './ui/tokenTheme.js';

const tokens = tokenTheme(tokenNames(readFileSync(new URL('./ui/styles.css', import.meta.url), 'utf8')));

// The stock palette stays in the theme (preflight takes its default border colour from it; the
// linter refuses its classes in the screens): a token named like one of its families (yellow,
// orange, violet, ...) becomes that family's plain class (`text-yellow`), and the family's shades
// (`text-yellow-500`) stay as they were.
for (const [name, value] of Object.entries(tokens.colors)) {
  if (palette[name] && typeof palette[name] === 'object') tokens.colors[name] = { ...palette[name], DEFAULT: value };
}

export default {
  content: ['./index.html', './{app,case,screens,support,ui}/**/*.{js,jsx}'],
  darkMode: 'media',
  theme: {
    extend: {
      ...tokens,
      fontFamily: {
        ...tokens.fontFamily,
        mono: ['ui-monospace', 'SFMono-Regular', 'Menlo', 'Monaco', 'Consolas', '"Liberation Mono"', '"Courier New"', 'monospace'],
      },
    },
  },
  plugins: [],
};
