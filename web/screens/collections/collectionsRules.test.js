import { describe, expect, it } from 'vitest';
import { emptyTexts, searchPlan } from './collectionsRules.js';

describe('searchPlan', () => {
  it.each([
    ['', { kind: 'full' }],
    ['   ', { kind: 'full' }],
    ['\t\n', { kind: 'full' }],
    ['ann', { kind: 'search', query: 'ann' }],
    [' ann', { kind: 'search', query: ' ann' }],
    ['%_', { kind: 'search', query: '%_' }],
  ])('%j runs %j', (text, plan) => {
    expect(searchPlan(text)).toEqual(plan);
  });
});

describe('emptyTexts', () => {
  it.each([
    ['', ['No debtors yet', 'Click "Add Debtor" to create your first record.']],
    ['x', ['No matching debtors', 'Try a different search term.']],
    ['  ', ['No matching debtors', 'Try a different search term.']],
  ])('%j', (text, lines) => {
    expect(emptyTexts(text)).toEqual(lines);
  });
});
