import { describe, expect, it } from 'vitest';
import {
  connectionsCsv,
  csvFileName,
  failureMessage,
  readConnections,
  statusLook,
  summary,
  toConnectionRow,
  typeLook,
} from './dataFlowRules.js';
import { resolveToken } from '../../ui/cssTokens.js';

const NOW = '2025-06-01T10:00:00.000Z';

describe('toConnectionRow', () => {
  it.each([
    [
      'a full entry',
      { address: '10.0.0.5:443', type: 'outgoing', status: 'connected', pid: 42, processName: 'node', timestamp: '2025-01-01T00:00:00Z' },
      { address: '10.0.0.5:443', type: 'outgoing', status: 'connected', pid: 42, processName: 'node', timestamp: '2025-01-01T00:00:00Z' },
    ],
    [
      'remote and local address only',
      { remoteAddress: '127.0.0.1:5433', localAddress: '127.0.0.1:51000' },
      { address: '127.0.0.1:5433', type: 'incoming', status: 'unknown', pid: 0, processName: 'Unknown', timestamp: NOW },
    ],
    [
      'empty and false members',
      { address: '', remoteAddress: '', type: '', localAddress: '', status: '', pid: 0, processName: '', name: 'worker', timestamp: '' },
      { address: 'Unknown', type: 'outgoing', status: 'unknown', pid: 0, processName: 'worker', timestamp: NOW },
    ],
    ['an empty entry', {}, { address: 'Unknown', type: 'outgoing', status: 'unknown', pid: 0, processName: 'Unknown', timestamp: NOW }],
    ['null', null, { address: 'Unknown', type: 'outgoing', status: 'unknown', pid: 0, processName: 'Unknown', timestamp: NOW }],
    ['a number', 7, { address: 'Unknown', type: 'outgoing', status: 'unknown', pid: 0, processName: 'Unknown', timestamp: NOW }],
    [
      'members of the wrong kind',
      { address: { ip: '1.2.3.4' }, remoteAddress: '10.0.0.9:22', type: ['in'], status: {}, pid: { n: 1 }, processName: 5, timestamp: {} },
      { address: '10.0.0.9:22', type: 'outgoing', status: 'unknown', pid: 0, processName: '5', timestamp: NOW },
    ],
  ])('%s', (_name, entry, expected) => {
    expect(toConnectionRow(entry, NOW)).toEqual(expected);
  });
});

describe('readConnections', () => {
  it('maps every entry, dropping none', () => {
    expect(readConnections({ connections: [{ address: 'a' }, null, {}] }, NOW)).toHaveLength(3);
    expect(readConnections({ connections: [] }, NOW)).toEqual([]);
  });

  it.each([[{}], [{ connections: {} }], [null], [{ data: { connections: [] } }]])('a reply without a list fails: %j', (reply) => {
    expect(() => readConnections(reply, NOW)).toThrow('Failed to fetch connections');
  });

  it.each([
    [new Error('Failed to fetch network connections'), 'Failed to fetch network connections'],
    [new Error(''), 'Failed to fetch connections'],
    ['text', 'Failed to fetch connections'],
  ])('failure %j shows %j', (failure, expected) => {
    expect(failureMessage(failure)).toBe(expected);
  });
});

describe('summary and looks', () => {
  it('counts only the exact texts', () => {
    const rows = [
      { status: 'connected', type: 'incoming' },
      { status: 'connecting', type: 'outgoing' },
      { status: 'disconnected', type: 'sideways' },
      { status: 'Connected', type: 'incoming' },
    ];
    expect(summary(rows)).toEqual({ total: 4, active: 1, incoming: 2, outgoing: 1 });
    expect(summary([])).toEqual({ total: 0, active: 0, incoming: 0, outgoing: 0 });
  });

  it.each([
    ['connected', '#22C55E', 'check'],
    ['disconnected', '#EF4444', 'cross'],
    ['connecting', '#F59E0B', 'alert'],
    ['unknown', '#F59E0B', 'alert'],
  ])('status %s is drawn %s with %s', (status, color, icon) => {
    const look = statusLook(status);
    expect([resolveToken(look.color).toUpperCase(), look.icon]).toEqual([color, icon]);
  });

  it.each([
    ['incoming', '#3b82f6', '#eff6ff'],
    ['outgoing', '#d97706', '#fef3c7'],
    ['sideways', '#d97706', '#fef3c7'],
  ])('type %s is a pill %s on %s', (type, color, background) => {
    const look = typeLook(type);
    expect([resolveToken(look.color), resolveToken(look.background)]).toEqual([color, background]);
  });
});

describe('CSV', () => {
  it('writes the header, one line per row, LF between lines and none at the end', () => {
    const rows = [
      toConnectionRow({ address: '127.0.0.1:3000', type: 'incoming', status: 'connected', pid: 5678, processName: 'node.exe', timestamp: 'T1' }, NOW),
      toConnectionRow({ remoteAddress: '10.0.0.1:80', processName: 'curl, "fast"' }, NOW),
    ];
    expect(connectionsCsv(rows)).toBe(
      'Address,Type,Status,Process,PID,Timestamp\n' +
        '127.0.0.1:3000,incoming,connected,node.exe,5678,T1\n' +
        `10.0.0.1:80,outgoing,unknown,"curl, ""fast""",0,${NOW}`,
    );
  });

  it('neutralises values a spreadsheet would run as formulas, with the quoting kept', () => {
    const rows = [{ address: '=cmd|"/c calc"!A1', type: '+x', status: '-1', processName: '@SUM(1,2)', pid: 3, timestamp: 't' }];
    expect(connectionsCsv(rows)).toBe(`Address,Type,Status,Process,PID,Timestamp\n"'=cmd|""/c calc""!A1",'+x,'-1,"'@SUM(1,2)",3,t`);
  });

  it('an empty list gives the header line alone', () => {
    expect(connectionsCsv([])).toBe('Address,Type,Status,Process,PID,Timestamp');
  });

  it('a row with an empty process name writes Unknown', () => {
    expect(connectionsCsv([{ address: 'a', type: 'incoming', status: 's', processName: '', pid: 0, timestamp: 't' }])).toBe(
      'Address,Type,Status,Process,PID,Timestamp\na,incoming,s,Unknown,0,t',
    );
  });

  it.each([
    ['2025-05-31T22:30:00.000Z', 'data-flow-audit-2025-05-31.csv'],
    ['2025-06-01T00:00:00.000Z', 'data-flow-audit-2025-06-01.csv'],
    ['2024-12-31T23:59:59.999Z', 'data-flow-audit-2024-12-31.csv'],
  ])('file name at %s is %s', (instant, expected) => {
    expect(csvFileName(new Date(instant))).toBe(expected);
  });
});
