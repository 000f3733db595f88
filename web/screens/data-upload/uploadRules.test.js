import { describe, expect, it } from 'vitest';
import { fileIcon, progressShare, progressText, sizeText } from './uploadRules.js';

describe('fileIcon', () => {
  it.each([
    [null, '📤'],
    ['debtors.csv', '📊'],
    ['DEBTORS.CSV', '📊'],
    ['book.xlsx', '📈'],
    ['old.XLS', '📈'],
    ['list.json', '🔢'],
    ['data.xml', '📋'],
    ['scan.pdf', '📕'],
    ['a.JPEG', '🖼️'],
    ['b.jpg', '🖼️'],
    ['c.png', '🖼️'],
    ['notes.txt', '📝'],
    ['mail.eml', '✉️'],
    ['archive.csv.gz', '📄'],
    ['csv', '📄'],
    ['noext.', '📄'],
    ['x.constructor', '📄'],
  ])('%j shows %s', (name, icon) => {
    expect(fileIcon(name)).toBe(icon);
  });
});

describe('sizeText', () => {
  it.each([
    [0, '(0.0 KB)'],
    [1536, '(1.5 KB)'],
    [1000, '(1.0 KB)'],
    [26214400, '(25600.0 KB)'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('progress', () => {
  it.each([
    [null, '', 0],
    [{ stage: 'reading' }, 'Reading file...', 0],
    [{ stage: 'parsing', read: 2500, total: 10000 }, 'Reading rows: 2,500 of 10,000', 0.25],
    [{ stage: 'parsing', read: 0, total: 0 }, 'Reading rows: 0 of 0', 1],
    [{ stage: 'storing', count: 100000 }, 'Storing 100,000 debtor(s) in the local database...', null],
  ])('%j', (progress, text, share) => {
    expect(progressText(progress)).toBe(text);
    expect(progressShare(progress)).toBe(share);
  });
});
