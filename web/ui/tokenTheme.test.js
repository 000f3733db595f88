import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { tokenColourNames, tokenNames, tokenTheme } from './tokenTheme.js';

describe('token theme', () => {
  it.each([
    ['--color-bg-card', 'colors', 'bg-card'],
    ['--font-size-page-title', 'fontSize', 'page-title'],
    ['--font-weight-semibold', 'fontWeight', 'semibold'],
    ['--radius-card', 'borderRadius', 'card'],
    ['--shadow-card-hover', 'boxShadow', 'card-hover'],
    ['--space-card-padding', 'spacing', 'card-padding'],
    ['--sidebar-width', 'spacing', 'sidebar-width'],
    ['--icon-close', 'spacing', 'icon-close'],
  ])('%s becomes %s.%s', (token, group, key) => {
    expect(tokenTheme([token])[group]).toEqual({ [key]: `var(${token})` });
  });

  it('maps the family to font-sans and leaves composite values out', () => {
    const theme = tokenTheme(['--font-family', '--transition-fast']);
    expect(theme.fontFamily).toEqual({ sans: ['var(--font-family)'] });
    expect(Object.values(theme).every((g) => !Object.values(g).includes('var(--transition-fast)'))).toBe(true);
  });

  it('reads each name of a sheet once, from every root block', () => {
    const css = ':root { --color-a: #fff; --radius-b: 2px; }\n.x { color: var(--color-a); }\n:root { --color-a: #000; --color-c: red; }';
    expect(tokenNames(css)).toEqual(['--color-a', '--radius-b', '--color-c']);
  });

  it('gives a class to every colour token of ui/styles.css', () => {
    const sheet = readFileSync(new URL('./styles.css', import.meta.url), 'utf8');
    const names = tokenNames(sheet);
    const colours = tokenColourNames(names);
    expect(colours).toContain('accent');
    expect(colours.length).toBe(names.filter((n) => n.startsWith('--color-')).length);
  });
});
