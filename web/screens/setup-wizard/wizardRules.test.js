import { describe, expect, it } from 'vitest';
import { enableCountsAsDone, exportProblem } from './wizardRules.js';

describe('exportProblem', () => {
  it.each([
    ['', '1234567', 'x', 'Choose a file path first'],
    ['', 'longenough', 'longenough', 'Choose a file path first'],
    ['/tmp/p.quild', '1234567', 'different', 'Passphrase must be at least 8 characters'],
    ['/tmp/p.quild', 'longenough', 'longenougH', 'Passphrases do not match'],
    ['/tmp/p.quild', 'longenough ', 'longenough', 'Passphrases do not match'],
    ['/tmp/p.quild', 'longenough', 'longenough', null],
  ])('path %j, %j / %j gives %j', (path, pass, confirm, expected) => {
    expect(exportProblem(path, pass, confirm)).toBe(expected);
  });
});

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
