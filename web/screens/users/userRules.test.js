import { describe, expect, it } from 'vitest';
import { invitation, invitationProblem, lastLoginText, nameText, userList } from './userRules.js';

describe('invitation', () => {
  const form = (over) => ({ email: 'a@x', name: '', tempPassword: '12345678', ...over });
  it.each([
    [form({ email: '   ', tempPassword: '' }), 'Email is required'],
    [form({ tempPassword: '1234567' }), 'Temporary password must be at least 8 characters'],
    [form({ tempPassword: '        ' }), null],
    [form({ tempPassword: '😀😀😀😀' }), null],
    [form({ tempPassword: '😀😀😀' }), 'Temporary password must be at least 8 characters'],
  ])('%j: %s', (f, problem) => {
    expect(invitationProblem(f)).toBe(problem);
  });

  it.each([
    [form({ email: ' a@x ', name: '   ' }), { email: 'a@x', tempPassword: '12345678' }],
    [form({ name: ' Ann Lee ', tempPassword: ' 1234567 ' }), { email: 'a@x', name: 'Ann Lee', tempPassword: ' 1234567 ' }],
  ])('%j sends %j', (f, body) => {
    expect(invitation(f)).toEqual(body);
    expect(Object.keys(invitation(f))).toEqual(Object.keys(body));
  });
});

describe('table texts', () => {
  it.each([
    ['Ann', 'Ann'],
    ['', '—'],
    [undefined, '—'],
    [null, '—'],
  ])('name %j reads %j', (name, text) => {
    expect(nameText(name)).toBe(text);
  });

  it('last login: the date, or Never', () => {
    expect(lastLoginText(undefined)).toBe('Never');
    expect(lastLoginText('')).toBe('Never');
    expect(lastLoginText(null)).toBe('Never');
    expect(lastLoginText('2026-04-28T08:15:00.000Z')).toBe(new Date('2026-04-28T08:15:00.000Z').toLocaleDateString());
  });

  it.each([[{ data: [{ id: 1 }, { id: 2 }] }, 2], [{ data: [null, 7, 'x', { id: 3 }] }, 1], [{ data: null }, 0], [null, 0], [{ data: { rows: [] } }, 0]])('list of %j', (reply, n) => {
    expect(userList(reply)).toHaveLength(n);
  });
});
