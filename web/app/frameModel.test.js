import { describe, expect, it } from 'vitest';
import { SIDEBAR_ENTRIES, initials, isActiveEntry, pageTitle, readDisplayName, syncDisplay } from './frameModel.js';

describe('pageTitle', () => {
  it.each([
    ['/', 'Dashboard'],
    ['/dashboard', 'Dashboard'],
    ['/users', 'Users'],
    ['/collections/3f2a', 'Collections'],
    ['/data-flow-audit', 'Data Flow Audit'],
    ['/status', 'QUILD Status'],
    ['/my-requests/17', 'My Requests'],
    ['/nowhere', 'Dashboard'],
    ['//settings', 'Settings'],
  ])('%s is titled %s', (path, title) => {
    expect(pageTitle(path)).toBe(title);
  });
});

describe('side bar', () => {
  it('has sixteen entries and no entry for /dashboard, so nothing is active there', () => {
    expect(SIDEBAR_ENTRIES).toHaveLength(16);
    expect(SIDEBAR_ENTRIES.filter((e) => isActiveEntry(e.path, '/dashboard'))).toEqual([]);
    expect(SIDEBAR_ENTRIES.filter((e) => isActiveEntry(e.path, '/collections/abc'))).toEqual([]);
    expect(SIDEBAR_ENTRIES.filter((e) => isActiveEntry(e.path, '/')).map((e) => e.label)).toEqual(['Dashboard']);
  });
});

describe('syncDisplay', () => {
  it.each([
    ['synced', 'Synced', '#16a34a', '#374151'],
    ['pending', 'Syncing', '#ea580c', '#ea580c'],
    ['connecting', 'Connecting', '#9ca3af', '#6b7280'],
    ['offline', 'Offline', '#9ca3af', '#6b7280'],
    ['disabled', 'Sync off', '#9ca3af', '#6b7280'],
    ['error: relay refused <b>x</b>', 'Sync problem', '#dc2626', '#dc2626'],
    ['errors', 'Sync problem', '#dc2626', '#dc2626'],
    ['Synced', 'Sync off', '#9ca3af', '#6b7280'],
    [undefined, 'Sync off', '#9ca3af', '#6b7280'],
    [null, 'Sync off', '#9ca3af', '#6b7280'],
  ])('%j shows %s', (status, label, dot, color) => {
    expect(syncDisplay(status)).toEqual({ label, dot, color });
  });
});

describe('initials', () => {
  it.each([
    ['Ann Marie Lee', 'AM'],
    ['ann', 'A'],
    ['  ann   lee ', 'AL'],
    ['ann@agency.example', 'A'],
    ['', '?'],
    ['ßeta Zed', 'SS'],
  ])('%j gives %s', (text, expected) => {
    expect(initials(text)).toBe(expected);
  });
});

describe('readDisplayName', () => {
  const authWith = (name, email) => ({ getUserName: async () => name, getUserEmail: async () => email });
  it.each([
    [' Ann Lee ', 'a@x', ' Ann Lee '],
    ['   ', 'a@x', 'a@x'],
    ['', 'a@x', 'a@x'],
    [null, null, ''],
  ])('name %j, e-mail %j shows %j', async (name, email, shown) => {
    await expect(readDisplayName(authWith(name, email))).resolves.toBe(shown);
  });
});
