import { describe, expect, it } from 'vitest';
import { recordsIn, textOf } from './replyShape.js';

describe('recordsIn', () => {
  it.each([
    ['records kept in order', [{ a: 1 }, { b: 2 }], [{ a: 1 }, { b: 2 }]],
    ['null, numbers, texts, booleans and lists left out', [null, 7, 'x', true, [1], undefined, { ok: 1 }], [{ ok: 1 }]],
    ['an empty list', [], []],
    ['not a list', { data: [] }, []],
    ['null', null, []],
  ])('%s', (_name, list, expected) => {
    expect(recordsIn(list)).toEqual(expected);
  });
});

describe('textOf', () => {
  it.each([
    ['a text', 'Ana', undefined, 'Ana'],
    ['an empty text stays empty', '', 'N/A', ''],
    ['a number', 42, undefined, '42'],
    ['zero', 0, undefined, '0'],
    ['not a finite number', Number.NaN, '-', '-'],
    ['an object', { en: 'Ana' }, 'Unknown', 'Unknown'],
    ['a list', ['Ana'], undefined, ''],
    ['null', null, 'N/A', 'N/A'],
    ['absent', undefined, undefined, ''],
    ['a boolean', true, '?', '?'],
  ])('%s', (_name, value, fallback, expected) => {
    expect(textOf(value, fallback)).toBe(expected);
  });
});
