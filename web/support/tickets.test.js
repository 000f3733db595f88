import { describe, expect, it } from 'vitest';
import { CATEGORIES, failureText, newRequestBody, priorityLook, replySender, spacedCode, statusLook, ticketLabel } from './tickets.js';
import { resolveToken } from '../ui/cssTokens.js';

describe('ticketLabel', () => {
  it.each([
    [7, 'QUILD-000007'],
    [42, 'QUILD-000042'],
    [123456, 'QUILD-123456'],
    [1234567, 'QUILD-1234567'],
    [0, 'QUILD-000000'],
  ])('%d is %s', (n, label) => {
    expect(ticketLabel(n)).toBe(label);
  });
});

describe('codes and pills', () => {
  it.each([
    ['WAITING_FOR_CLIENT', 'WAITING FOR CLIENT'],
    ['FEATURE_REQUEST', 'FEATURE REQUEST'],
    ['OPEN', 'OPEN'],
    [undefined, ''],
  ])('%j is shown %j', (code, shown) => {
    expect(spacedCode(code)).toBe(shown);
  });

  it.each([
    ['URGENT', '#EF4444'],
    ['HIGH', '#F97316'],
    ['MEDIUM', '#EAB308'],
    ['LOW', '#22C55E'],
    ['CRITICAL', '#6B7280'],
    [undefined, '#6B7280'],
  ])('priority %s is %s on the same at 12.5 %%', (priority, color) => {
    const look = priorityLook(priority);
    expect([resolveToken(look.color), resolveToken(look.background)]).toEqual([color.toLowerCase(), `${color.toLowerCase()}20`]);
  });

  it.each([
    ['OPEN', '#EAB308', '#FEF9C3'],
    ['IN_PROGRESS', '#2563EB', '#DBEAFE'],
    ['WAITING_FOR_CLIENT', '#F97316', '#FFEDD5'],
    ['RESOLVED', '#22C55E', '#DCFCE7'],
    ['CLOSED', '#9CA3AF', '#F3F4F6'],
    ['ESCALATED', '#6B7280', '#F3F4F6'],
  ])('status %s is %s on %s', (status, color, background) => {
    const look = statusLook(status);
    expect([resolveToken(look.color), resolveToken(look.background)]).toEqual([color.toLowerCase(), background.toLowerCase()]);
  });
});

describe('requests', () => {
  it('a new request names the fixed organisation and requester, and is personal', () => {
    const body = newRequestBody({ subject: ' s ', message: 'm\n', category: 'BUG' });
    expect(Object.keys(body)).toEqual(['organizationId', 'subject', 'message', 'category', 'openedByEmail', 'isPersonal']);
    expect(body).toMatchObject({ organizationId: 'org1', subject: ' s ', message: 'm\n', category: 'BUG', isPersonal: true });
    expect(newRequestBody({}).openedByEmail).toBe(body.openedByEmail);
  });

  it('categories come in order with their labels', () => {
    expect(CATEGORIES.map((c) => `${c.value}:${c.label}`)).toEqual([
      'BILLING:Billing',
      'TECHNICAL:Technical',
      'ACCOUNT_ACCESS:Account Access',
      'FEATURE_REQUEST:Feature Request',
      'BUG:Bug Report',
      'OTHER:Other',
    ]);
  });

  it.each([
    [{ sentByName: 'Ana', sentBy: 'u1' }, 'Ana'],
    [{ sentByName: '', sentBy: 'u1' }, 'u1'],
    [{ sentBy: 'u1' }, 'u1'],
  ])('reply %j is from %j', (reply, sender) => {
    expect(replySender(reply)).toBe(sender);
  });

  it.each([
    [new Error('Subject too long'), 'Subject too long'],
    [new Error(''), 'Failed to load ticket'],
    [undefined, 'Failed to load ticket'],
  ])('failure %j shows %j', (failure, expected) => {
    expect(failureText(failure, 'Failed to load ticket')).toBe(expected);
  });
});
