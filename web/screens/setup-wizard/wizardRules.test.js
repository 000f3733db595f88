import { describe, expect, it } from 'vitest';
import { enableCountsAsDone } from './wizardRules.js';

describe('enableCountsAsDone', () => {
  it.each([
    ['Sync is already enabled for this organization', true],
    [new Error('Sync is already enabled for this organization'), true],
    ['Database not unlocked', false],
    [new Error('boom'), false],
  ])('%j -> %s', (failure, expected) => {
    expect(enableCountsAsDone(failure)).toBe(expected);
  });
});
