import { describe, expect, it } from 'vitest';
import { existenceFailureText, newPasswordProblem } from './unlockRules.js';

describe('newPasswordProblem', () => {
  it.each([
    ['short', 'other', 'Passwords do not match'],
    ['1234567', '1234567', 'Password must be at least 8 characters'],
    ['12345678', '12345678', null],
    [' 1234567', ' 1234567', null],
    ['😀😀😀😀', '😀😀😀😀', null],
    ['', '', 'Password must be at least 8 characters'],
  ])('%j / %j gives %j', (password, confirmation, expected) => {
    expect(newPasswordProblem(password, confirmation)).toBe(expected);
  });
});

describe('existenceFailureText', () => {
  it('adds the message of an error object only', () => {
    expect(existenceFailureText(new Error('disk gone'))).toBe('Could not determine local database state: disk gone');
    expect(existenceFailureText('Command database_exists not found')).toBe('Could not determine local database state');
  });
});
