import { describe, expect, it } from 'vitest';
import { auditSummaryOf, reportStamps, storedDisclosure, summaryTiles } from './complianceRules.js';

const NOW = Date.parse('2026-03-05T01:30:00.000Z');
const RANGE = { start: '2026-02-03', end: '2026-03-05' };

describe('auditSummaryOf', () => {
  it.each([
    ['success with entries and a total', { success: true, data: [{}], pagination: { total: 42 } }, { totalRecords: 42, dateRange: RANGE, uniqueUsers: 1 }],
    ['no pagination', { success: true, data: [{}, {}] }, { totalRecords: 0, dateRange: RANGE, uniqueUsers: 1 }],
    ['a zero total', { success: true, data: [{}], pagination: { total: 0 } }, { totalRecords: 0, dateRange: RANGE, uniqueUsers: 1 }],
    ['success false', { success: false, data: [{}], pagination: { total: 3 } }, null],
    ['an empty list', { success: true, data: [], pagination: { total: 3 } }, null],
    ['success as text', { success: 'true', data: [{}] }, null],
    ['not an object', [1, 2], null],
    ['null', null, null],
  ])('%s', (_, body, summary) => {
    expect(auditSummaryOf(body, NOW)).toEqual(summary);
  });

  it.each([
    ['without data', { success: true }],
    ['with data that is not a list', { success: true, data: { rows: [] } }],
  ])('refuses success %s', (_, body) => {
    expect(() => auditSummaryOf(body, NOW)).toThrow();
  });
});

describe('summaryTiles', () => {
  it('shows zeros and a bare arrow without a summary', () => {
    expect(summaryTiles(null, 'then')).toEqual([
      ['Total Records', '0'],
      ['Unique Users', '0'],
      ['Date Range', ' → '],
      ['Generated', 'then'],
    ]);
  });

  it('shows the summary', () => {
    expect(summaryTiles({ totalRecords: 7, dateRange: RANGE, uniqueUsers: 1 }, 'now').slice(0, 3)).toEqual([
      ['Total Records', '7'],
      ['Unique Users', '1'],
      ['Date Range', '2026-02-03 → 2026-03-05'],
    ]);
  });
});

describe('reportStamps', () => {
  it('takes a new id and the time with milliseconds in UTC', () => {
    const stamps = reportStamps(new Date(NOW), () => 'id-1');
    expect(stamps.reportId).toBe('id-1');
    expect(stamps.generatedIso).toBe('2026-03-05T01:30:00.000Z');
    expect(stamps.generatedLocal).toBe(new Date(NOW).toLocaleString());
  });

  it('says N/A without a UUID generator', () => {
    expect(reportStamps(new Date(NOW), null).reportId).toBe('N/A');
  });
});

describe('storedDisclosure', () => {
  it.each([
    ['', null],
    ['   \n\t', null],
    ['  Hello  ', 'Hello'],
    ['Line one\nline two ', 'Line one\nline two'],
  ])('%j is stored as %j', (text, stored) => {
    expect(storedDisclosure(text)).toBe(stored);
  });
});
