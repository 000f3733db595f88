import { describe, expect, it } from 'vitest';
import { capitalizeWords, displayName, failureMessage, overall, readStatusReply, responseTimeText, statusLook } from './statusRules.js';

describe('names', () => {
  it.each([
    ['dashboard', 'Dashboard'],
    ['api', 'API'],
    ['database', 'Database'],
    ['connectors', 'Connectors'],
    ['jobs', 'Background Jobs'],
    ['mail relay', 'Mail Relay'],
    ['sms-gateway', 'Sms-gateway'],
    ['éclair', 'Éclair'],
    ['Already Upper', 'Already Upper'],
    ['', ''],
  ])('%j is shown as %j', (name, expected) => {
    expect(displayName(name)).toBe(expected);
  });

  it.each([
    ['online', 'Online'],
    ['degraded', 'Degraded'],
    ['under maintenance', 'Under Maintenance'],
    [undefined, ''],
  ])('status %j reads %j', (status, expected) => {
    expect(capitalizeWords(status)).toBe(expected);
  });
});

describe('looks and figures', () => {
  it.each([
    ['online', 'online', 'text-success-bright', 'border-success-border dark:border-success-dark'],
    ['degraded', 'degraded', 'text-yellow', 'border-yellow-border dark:border-yellow-border-dark'],
    ['offline', 'offline', 'text-danger-bright', 'border-danger-border dark:border-badge-danger-text'],
    ['maintenance', 'offline', 'text-danger-bright', 'border-danger-border dark:border-badge-danger-text'],
    ['Online', 'offline', 'text-danger-bright', 'border-danger-border dark:border-badge-danger-text'],
  ])('status %s looks like %s', (status, icon, text, border) => {
    expect(statusLook(status)).toEqual({ icon, text, border });
  });

  const s = (status) => ({ status });
  it.each([
    [[], 0, 0, false],
    [[s('online'), s('online'), s('online')], 3, 3, true],
    [[s('online'), s('online'), s('degraded')], 2, 3, false],
    [[s('Online')], 0, 1, false],
  ])('%j: %d of %d online, all operational %s', (services, online, total, allOperational) => {
    expect(overall(services)).toEqual({ online, total, allOperational });
  });

  it.each([
    [0, '0ms'],
    [123, '123ms'],
    [null, null],
    [undefined, null],
  ])('response time %j shows %j', (value, expected) => {
    expect(responseTimeText(value)).toBe(expected);
  });
});

describe('replies and failures', () => {
  it.each([
    [{ data: { services: [{ id: 1 }] }, lastUpdated: 'T' }, [{ id: 1 }], 'T'],
    [{ data: {} }, [], null],
    [{ data: { services: 'x' } }, [], null],
    [{}, [], null],
    [null, [], null],
  ])('%j', (reply, services, lastUpdated) => {
    expect(readStatusReply(reply)).toEqual({ services, lastUpdated });
  });

  it.each([
    [new Error('Failed to fetch status'), 'Failed to fetch status'],
    [new SyntaxError('Unexpected token \'<\''), "Unexpected token '<'"],
    [new Error(''), 'Failed to fetch status'],
  ])('%j shows %j', (failure, expected) => {
    expect(failureMessage(failure)).toBe(expected);
  });
});
