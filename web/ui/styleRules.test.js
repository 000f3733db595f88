import { describe, expect, it } from 'vitest';
import { colourInStyle, colourInText } from './styleRules.js';

describe('colours in class strings', () => {
  it.each([
    'text-text-muted bg-bg-card border border-border',
    'text-sm text-center text-body font-semibold',
    'hover:bg-accent-tint dark:bg-dark-surface focus-visible:outline-accent',
    'text-yellow border-yellow-border bg-success-wash',
    'border-2 border-t rounded-lg shadow shadow-card-hover',
    'grid-cols-[repeat(auto-fit,minmax(200px,1fr))] text-[22px] leading-[1.4] max-w-[900px]',
    '[transition:opacity_var(--transition-fast)] bg-[var(--color-accent)] [color:var(--color-danger)]',
    'Agent e-mail is gray when inactive',
    'outline-none bg-transparent text-inherit',
  ])('accepts %j', (text) => {
    expect(colourInText(text)).toBeNull();
  });

  it.each([
    ['text-gray-500', 'text-gray-500'],
    ['flex bg-red-600 p-2', 'bg-red-600'],
    ['hover:bg-blue-700', 'bg-blue-700'],
    ['dark:border-green-800', 'border-green-800'],
    ['border-x-slate-200', 'border-x-slate-200'],
    ['bg-black/50', 'bg-black/50'],
    ['text-white', 'text-white'],
    ['focus:ring-blue-500', 'ring-blue-500'],
    ['bg-[red]', 'bg-[red]'],
    ['text-[rgb(0,0,0)]', 'colour function'],
    ['[color:navy]', '[color:navy]'],
    ['[background:white]', '[background:white]'],
    ['rgba(0, 0, 0, 0.5)', 'colour function'],
    ['hsl(210 40% 50%)', 'colour function'],
  ])('refuses %j', (text, named) => {
    expect(colourInText(text)).toContain(named);
  });
});

describe('colours in style values', () => {
  it.each([
    ['color', 'var(--color-accent)', null],
    ['background', 'transparent', null],
    ['borderTop', '1px solid currentColor', null],
    ['width', 'red', null],
    ['fontFamily', 'Segoe UI', null],
    ['color', 'red', 'colour name'],
    ['borderColor', 'WhiteSmoke', 'colour name'],
    ['boxShadow', '0 1px 2px black', 'colour name'],
    ['background', 'rgb(0 0 0 / 50%)', 'colour function'],
    ['transform', 'rotate(3deg)', null],
  ])('%s: %j', (property, value, problem) => {
    const found = colourInStyle(property, value);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
  });
});
