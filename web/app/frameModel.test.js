import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  FRAMED_ROUTES,
  SIDEBAR_ENTRIES,
  initials,
  isActiveEntry,
  pageTitle,
  readDisplayName,
  syncDisplay,
} from './frameModel.js';

// The value of a colour token as the style sheet defines it.
const css = readFileSync(new URL('../ui/styles.css', import.meta.url), 'utf8');
function tokenValue(value) {
  const name = /^var\((--[a-z0-9-]+)\)$/.exec(value)?.[1];
  const found = name && new RegExp(`${name}:\\s*([^;]+);`).exec(css);
  return found ? found[1].trim() : value;
}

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
  it('lists the entries in order with their texts, paths and icons', () => {
    expect(SIDEBAR_ENTRIES.map((e) => [e.label, e.path, e.icon])).toEqual([
      ['Dashboard', '/', 'LayoutDashboard'],
      ['Agents', '/agents', 'Users'],
      ['Users', '/users', 'Users'],
      ['Collections', '/collections', 'Users'],
      ['Data Upload', '/upload', 'Upload'],
      ['Calendar', '/calendar', 'Calendar'],
      ['Connectors', '/connectors', 'Plug'],
      ['Audit Logs', '/audit', 'Activity'],
      ['Compliance Report', '/compliance', 'FileText'],
      ['Permissions', '/permissions', 'Shield'],
      ['Analytics', '/analytics', 'ChartColumn'],
      ['QUILD Status', '/status', 'Activity'],
      ['Billing', '/billing', 'CreditCard'],
      ['Support', '/support', 'LifeBuoy'],
      ['My Requests', '/my-requests', 'List'],
      ['Settings', '/settings', 'Settings'],
    ]);
  });

  it('has sixteen entries and no entry for /dashboard, so nothing is active there', () => {
    expect(SIDEBAR_ENTRIES).toHaveLength(16);
    expect(SIDEBAR_ENTRIES.filter((e) => isActiveEntry(e.path, '/dashboard'))).toEqual([]);
    expect(SIDEBAR_ENTRIES.filter((e) => isActiveEntry(e.path, '/collections/abc'))).toEqual([]);
    expect(SIDEBAR_ENTRIES.filter((e) => isActiveEntry(e.path, '/')).map((e) => e.label)).toEqual(['Dashboard']);
  });
});

describe('routes', () => {
  it('serves every framed path once, each with a component', () => {
    const paths = FRAMED_ROUTES.map(([path]) => path);
    expect([...paths].sort()).toEqual(
      [
        '/', '/dashboard', '/agents', '/users', '/collections', '/collections/:id', '/upload', '/calendar',
        '/connectors', '/audit', '/compliance', '/permissions', '/analytics', '/status', '/billing', '/support',
        '/my-requests', '/my-requests/:id', '/settings', '/data-flow-audit',
      ].sort(),
    );
    expect(FRAMED_ROUTES.every(([, component]) => typeof component === 'function')).toBe(true);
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
    const row = syncDisplay(status);
    expect({ label: row.label, dot: tokenValue(row.dot), color: tokenValue(row.color) }).toEqual({ label, dot, color });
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
