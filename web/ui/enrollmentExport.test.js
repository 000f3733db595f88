import { describe, expect, it } from 'vitest';
import { exportProblem } from './enrollmentExport.js';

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
