import { afterEach, describe, expect, it } from 'vitest';
import {
  actionColours,
  auditLogsPath,
  detailsText,
  EXPIRY_MESSAGE,
  exportAddress,
  footerRange,
  formatLogTime,
  isSessionExpiry,
  loadFailureText,
  nextPage,
  previousPage,
  readLogReply,
  entryTexts,
} from './auditRules.js';
import { resolveToken } from '../../ui/cssTokens.js';

describe('request addresses', () => {
  it.each([
    [1, 20, '', '/audit/logs?page=1&limit=20&search='],
    [4, 20, 'anna smith', '/audit/logs?page=4&limit=20&search=anna%20smith'],
    [1, 20, 'a&b=c?d#e/f+g', '/audit/logs?page=1&limit=20&search=a%26b%3Dc%3Fd%23e%2Ff%2Bg'],
    [2, 20, "Zoë Ø-_.!~*'()", "/audit/logs?page=2&limit=20&search=Zo%C3%AB%20%C3%98-_.!~*'()"],
    [1, 20, '%41 😀', '/audit/logs?page=1&limit=20&search=%2541%20%F0%9F%98%80'],
  ])('page %d, limit %d, search %j', (page, limit, search, expected) => {
    expect(auditLogsPath(page, limit, search)).toBe(expected);
  });

  it('defaults to page 1 of 20 with an empty search', () => {
    expect(auditLogsPath()).toBe('/audit/logs?page=1&limit=20&search=');
  });

  it('export address encodes the search the same way', () => {
    expect(exportAddress('http://localhost:3000', 'a b&ü')).toBe(
      'http://localhost:3000/api/audit/export/csv?search=a%20b%26%C3%BC',
    );
    expect(exportAddress('http://localhost:3000', '')).toBe('http://localhost:3000/api/audit/export/csv?search=');
  });
});

describe('failures', () => {
  it.each([
    ['API Error: 401 Unauthorized', true],
    ['API Error: 403 Forbidden', true],
    ["Unexpected token '<', \"<!doctype \"... is not valid JSON", true],
    ['invalid Token', false],
    ['API Error: 500 Internal Server Error', false],
    ['Failed to fetch', false],
    ['', false],
  ])('%j is an expiry: %s', (message, expected) => {
    expect(isSessionExpiry(new Error(message))).toBe(expected);
  });

  it('a failure without a message is not an expiry', () => {
    expect(isSessionExpiry('401')).toBe(false);
    expect(isSessionExpiry(null)).toBe(false);
  });

  it('the expiry text is fixed', () => {
    expect(EXPIRY_MESSAGE).toBe('Your session has expired. Please log out and log in again.');
  });

  it.each([
    [new Error('API Error: 500 Internal Server Error'), 'API Error: 500 Internal Server Error'],
    [new Error(''), 'Failed to load audit logs'],
    ['plain text', 'Failed to load audit logs'],
    [undefined, 'Failed to load audit logs'],
  ])('load failure %j shows %j', (failure, expected) => {
    expect(loadFailureText(failure)).toBe(expected);
  });
});

describe('readLogReply', () => {
  const rows = [{ id: 'a' }, { id: 'b' }];
  it.each([
    ['count and totalPages', { success: true, data: rows, count: 45, totalPages: 9 }, 45, 9],
    ['count without totalPages', { success: true, data: rows, count: 45 }, 45, 3],
    ['count 0 falls back to total', { success: true, data: rows, count: 0, total: 45 }, 45, 3],
    ['neither count nor total', { success: true, data: rows }, 0, 0],
    ['counts that are no numbers count as absent', { success: true, data: rows, count: { n: 45 }, total: '45', totalPages: [3] }, 0, 0],
    ['a count that is no number falls back to total', { success: true, data: rows, count: null, total: 45, totalPages: {} }, 45, 3],
    ['exact multiple', { success: true, data: rows, total: 40 }, 40, 2],
    ['totalPages 0 is computed', { success: true, data: rows, total: 21, totalPages: 0 }, 21, 2],
  ])('%s', (_name, reply, total, pages) => {
    expect(readLogReply(reply)).toEqual({ entries: rows, total, pages });
  });

  it.each([[{ success: false, data: rows, count: 3 }], [{ success: 0 }], [{ success: '' }], [{ success: null }], [{}], [null]])(
    'a reply that does not count gives nothing: %j',
    (reply) => {
      expect(readLogReply(reply)).toEqual({ entries: [], total: 0, pages: 0 });
    },
  );

  it('success counts when truthy, and data that is not a list gives no entries', () => {
    expect(readLogReply({ success: 'yes', data: { id: 'x' }, count: 1 })).toEqual({ entries: [], total: 1, pages: 1 });
  });

  it('elements that are no records are left out', () => {
    expect(readLogReply({ success: true, data: [null, 3, 'x', { id: 'a' }], count: 4 }).entries).toEqual([{ id: 'a' }]);
  });
});

describe('entryTexts', () => {
  it.each([
    ['every member', { action: 'CREATE', userName: 'Ana', userEmail: 'a@x', entityType: 'debtor', entityId: 'd1', ipAddress: '10.0.0.1' },
      ['CREATE', 'Ana', 'a@x', 'debtor', 'ID: d1', '10.0.0.1']],
    ['absent and empty members', { userName: '', entityId: '' }, ['', 'Unknown', 'N/A', 'N/A', 'ID: N/A', 'N/A']],
    ['members that are no texts', { action: {}, userName: { a: 1 }, userEmail: ['x'], entityType: null, entityId: {}, ipAddress: true },
      ['', 'Unknown', 'N/A', 'N/A', 'ID: N/A', 'N/A']],
  ])('%s', (_name, entry, expected) => {
    const t = entryTexts({ createdAt: '2025-01-05T15:07:00Z', ...entry });
    expect([t.action, t.user, t.email, t.resource, t.resourceId, t.ip]).toEqual(expected);
  });
});

describe('footer and page controls', () => {
  it.each([
    [1, 45, 1, 20],
    [2, 45, 21, 40],
    [3, 45, 41, 45],
    [1, 7, 1, 7],
    [1, 20, 1, 20],
    [5, 45, 45, 45],
  ])('page %d of total %d shows %d to %d', (page, total, first, last) => {
    expect(footerRange(page, total)).toEqual({ first, last });
  });

  it.each([
    [1, 3, 1, 2],
    [2, 3, 1, 3],
    [3, 3, 2, 3],
  ])('page %d of %d: previous %d, next %d', (page, pages, previous, next) => {
    expect(previousPage(page)).toBe(previous);
    expect(nextPage(page, pages)).toBe(next);
  });
});

describe('how an entry is drawn', () => {
  const savedZone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedZone;
  });

  it.each([
    ['UTC', '2025-01-05T15:07:00Z', 'Jan 5, 2025, 03:07 PM'],
    ['America/New_York', '2025-01-05T15:07:00Z', 'Jan 5, 2025, 10:07 AM'],
    ['Asia/Tokyo', '2025-12-31T20:30:00Z', 'Jan 1, 2026, 05:30 AM'],
    ['UTC', '2025-06-01T00:05:00Z', 'Jun 1, 2025, 12:05 AM'],
  ])('in %s, %s reads %j', (zone, instant, expected) => {
    process.env.TZ = zone;
    expect(formatLogTime(instant)).toBe(expected);
  });

  it.each([
    ['CREATE', '#10b981', '#d1fae5'],
    ['PERMISSION_CHANGE', '#ec4899', '#fce7f3'],
    ['EXPORT', '#f59e0b', '#fef3c7'],
    ['INSERT', '#6b7280', '#f3f4f6'],
    ['create', '#6b7280', '#f3f4f6'],
    ['LOGIN', '#8b5cf6', '#ede9fe'],
    ['UPLOAD', '#6366f1', '#e0e7ff'],
    ['UPDATE', '#3b82f6', '#dbeafe'],
    ['DELETE', '#ef4444', '#fee2e2'],
    ['LOGOUT', '#6b7280', '#f3f4f6'],
  ])('action %s is %s on %s', (code, color, background) => {
    const look = actionColours(code);
    expect([resolveToken(look.color), resolveToken(look.background)]).toEqual([color, background]);
  });

  it.each([
    [{ a: 1, b: { c: [1, 2] } }, '{\n  "a": 1,\n  "b": {\n    "c": [\n      1,\n      2\n    ]\n  }\n}'],
    [['x'], '[\n  "x"\n]'],
    [{}, null],
    [[], null],
    [null, null],
    [undefined, null],
    ['text', null],
    [42, null],
  ])('details %j give %j', (details, expected) => {
    expect(detailsText(details)).toBe(expected);
  });
});
