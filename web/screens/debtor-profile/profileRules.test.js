import { afterEach, describe, expect, it } from 'vitest';
import { actionStatusBadge, actionTypeBadge, debtStatusBadge, directionBadge } from './badges.js';
import { dateTimeText, dayText, dayToSent, storedDay } from './dates.js';
import {
  AMOUNT_PROBLEM,
  debtAmountText,
  debtDetailText,
  debtFormValues,
  debtRecord,
  deleteDebtQuestion,
  parseAmount,
} from './debtRules.js';
import {
  DURATION_PROBLEM,
  actionFormValues,
  actionRecord,
  actionText,
  communicationRecord,
  communicationText,
  deleteActionQuestion,
  deleteCommunicationQuestion,
  parseDuration,
} from './recordRules.js';
import { MAX_UPLOAD_BYTES, documentRecord, sizeText, uploadProblem } from './documentRules.js';

describe('amount', () => {
  it.each([
    ['12.50', 12.5],
    ['0', 0],
    ['1e3', 1000],
    ['7.125', 7.125],
    ['12abc', 12],
    [' 5', 5],
    ['-0', -0],
    ['', null],
    ['-1', null],
    ['abc', null],
    ['Infinity', null],
    ['1e400', null],
  ])('%j reads as %j', (text, amount) => {
    expect(parseAmount(text)).toBe(amount);
  });

  it('the problem text', () => expect(AMOUNT_PROBLEM).toBe('Amount must be a non-negative number'));
});

describe('duration', () => {
  it.each([
    ['CALL', '90', { duration: 90 }],
    ['CALL', '12.7', { duration: 12 }],
    ['CALL', ' 7 ', { duration: 7 }],
    ['CALL', '0', { duration: 0 }],
    ['CALL', '', { duration: null }],
    ['CALL', '   ', { duration: null }],
    ['CALL', '-5', { problem: DURATION_PROBLEM }],
    ['CALL', 'abc', { problem: DURATION_PROBLEM }],
    ['NOTE', '90', { duration: null }],
    ['SMS', '-5', { duration: null }],
  ])('%s with %j -> %j', (type, text, expected) => {
    expect(parseDuration(type, text)).toEqual(expected);
  });
});

describe('debt form', () => {
  const debt = { id: 't1', amount: 1234.5, currency: '', status: null, due_date: '2026-03-04T00:00:00.000Z', description: null, data: { note: 'kept' } };
  it.each([
    ['new', null, null, { amount: '', currency: 'USD', status: 'ACTIVE', due_date: '', description: '' }],
    ['edit', 't1', debt, { amount: '1234.5', currency: 'USD', status: 'ACTIVE', due_date: '2026-03-04', description: '' }],
    ['edit, no due date', 't1', { ...debt, due_date: null, currency: 'EUR', description: 'x' },
      { amount: '1234.5', currency: 'EUR', status: 'ACTIVE', due_date: '', description: 'x' }],
  ])('%s fills the form', (_name, id, initial, expected) => {
    expect(debtFormValues(id, initial)).toEqual(expected);
  });

  it.each([
    ['a new debt sends no data', null, { due_date: '2026-03-04', description: '' },
      { due_date: '2026-03-04T00:00:00.000Z', description: null, data: null }],
    ['an edit sends the debt\'s own data', debt, { due_date: '', description: '  ' },
      { due_date: null, description: '  ', data: { note: 'kept' } }],
  ])('%s', (_name, edited, values, expected) => {
    const record = debtRecord('d1', { currency: 'PHP', status: 'PAID', ...values }, 12.5, edited);
    expect(record).toEqual({ debtor_id: 'd1', amount: 12.5, currency: 'PHP', status: 'PAID', ...expected });
  });

  it('texts', () => {
    expect(deleteDebtQuestion({ amount: 1234.5, currency: 'USD' })).toBe('Delete this debt of 1234.5 USD?');
    expect(deleteDebtQuestion({ amount: 12.5, currency: 'EUR' })).toBe('Delete this debt of 12.5 EUR?');
    expect(debtAmountText({ amount: 1234.5, currency: 'USD' }, 'en-US')).toBe('1,234.5 USD');
    expect(debtAmountText({ amount: 0.12345, currency: 'GBP' }, 'en-US')).toBe('0.123 GBP');
    expect(debtDetailText({ description: null, due_date: null })).toBe('—');
    expect(debtDetailText({ description: 'Loan', due_date: '2026-01-02T00:00:00.000Z' }, 'en-US')).toBe('Loan · due 1/2/2026');
  });
});

describe('due dates show the stored day in every time zone', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each(['America/Los_Angeles', 'Pacific/Pago_Pago', 'UTC', 'Asia/Tokyo', 'Pacific/Kiritimati'])('in %s', (tz) => {
    process.env.TZ = tz;
    expect(dayText('2026-01-02T00:00:00.000Z', 'en-US')).toBe('1/2/2026');
    expect(dayText('2024-02-29', 'en-US')).toBe('2/29/2024');
    expect(dayText('0099-12-31T00:00:00Z', 'en-US')).toBe('12/31/99');
  });

  it('a text without a day shows its instant, a broken one as it is', () => {
    process.env.TZ = 'UTC';
    expect(dayText('Jan 2 2026 10:00 UTC', 'en-US')).toBe('1/2/2026');
    expect(dayText('soon', 'en-US')).toBe('soon');
  });

  it.each([
    ['2026-01-02', '2026-01-02T00:00:00.000Z'],
    ['', null],
  ])('picked day %j is sent as %j and reads back', (day, sent) => {
    expect(dayToSent(day)).toBe(sent);
    expect(storedDay(sent)).toBe(day);
  });

  it('created and updated times are local', () => {
    process.env.TZ = 'Asia/Tokyo';
    expect(dateTimeText('2024-05-10T14:30:00Z', 'en-US').replace(/\u202f/g, ' ')).toBe('5/10/2024, 11:30:00 PM');
  });
});

describe('communications and actions', () => {
  it.each([
    [{ content: 'Promised to pay', duration: 90 }, 'Promised to pay · 90s'],
    [{ content: null, duration: null }, '—'],
    [{ content: '', duration: 0 }, '— · 0s'],
  ])('%j is listed as %j', (c, text) => {
    expect(communicationText(c)).toBe(text);
  });

  it('a communication record nulls empty content and keeps spaces', () => {
    expect(communicationRecord('d1', { type: 'SMS', direction: 'INBOUND', content: '', duration: '9' }, null)).toEqual({
      debtor_id: 'd1', type: 'SMS', direction: 'INBOUND', content: null, duration: null,
    });
    expect(communicationRecord('d1', { type: 'CALL', direction: 'OUTBOUND', content: ' ', duration: '9' }, 9).content).toBe(' ');
  });

  it.each([
    [{ description: 'Visit', due_date: '2026-01-02T00:00:00.000Z', assigned_to: 'Bo' }, 'Visit · due 1/2/2026 · Bo'],
    [{ description: null, due_date: null, assigned_to: '' }, '—'],
    [{ description: '', due_date: null, assigned_to: 'Bo' }, '— · Bo'],
  ])('%j is listed as %j', (a, text) => {
    expect(actionText(a, 'en-US')).toBe(text);
  });

  const action = { id: 'a1', type: '', status: 'DONE', assigned_to: null, due_date: '2026-05-06T00:00:00.000Z', description: null, data: { step: 2 } };
  it('the action form reads a record and defaults', () => {
    expect(actionFormValues('a1', action)).toEqual({ type: 'CALL', status: 'DONE', assigned_to: '', due_date: '2026-05-06', description: '' });
    expect(actionFormValues(null, action)).toEqual({ type: 'CALL', status: 'PENDING', assigned_to: '', due_date: '', description: '' });
  });

  it.each([
    ['new', null, null],
    ['edit keeps data', action, { step: 2 }],
  ])('an action record (%s)', (_name, edited, data) => {
    expect(actionRecord('d1', { type: 'VISIT', status: 'PENDING', assigned_to: '', due_date: '2026-05-06', description: '' }, edited)).toEqual({
      debtor_id: 'd1', type: 'VISIT', status: 'PENDING', assigned_to: null, due_date: '2026-05-06T00:00:00.000Z', description: null, data,
    });
  });

  it('confirmations name the type', () => {
    expect(deleteCommunicationQuestion({ type: 'SMS' })).toBe('Delete this SMS communication?');
    expect(deleteActionQuestion({ type: 'VISIT' })).toBe('Delete this VISIT action?');
  });

  it.each([
    [debtStatusBadge, 'PAID', 'success'], [debtStatusBadge, 'OVERDUE', 'danger'], [debtStatusBadge, 'CANCELLED', 'accent'],
    [directionBadge, 'INBOUND', 'info'], [directionBadge, 'OUTBOUND', 'warning'],
    [actionTypeBadge, 'LEGAL', 'danger'], [actionTypeBadge, 'VISIT', 'accent'],
    [actionStatusBadge, 'COMPLETED', 'success'], [actionStatusBadge, 'CANCELLED', 'neutral'],
    [actionStatusBadge, 'IN_PROGRESS', 'info'], [actionStatusBadge, 'PENDING', 'warning'], [actionStatusBadge, 'odd', 'warning'],
  ])('%o(%s) is %s', (badge, value, toneName) => {
    expect(badge(value)).toBe(toneName);
  });
});

describe('documents', () => {
  it.each([
    [0, '0 B'], [null, '0 B'], [undefined, '0 B'], [512, '512 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1048575, '1024.0 KB'], [1048576, '1.0 MB'], [3145728, '3.0 MB'],
  ])('%j bytes show as %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    [MAX_UPLOAD_BYTES, null],
    [MAX_UPLOAD_BYTES + 1, 'File too large: 26214401 bytes; the upload limit is 25 MiB (26214400 bytes)'],
  ])('a file of %i bytes: %j', (size, problem) => {
    expect(uploadProblem({ size })).toBe(problem);
  });

  it('the upload record', () => {
    const bytes = new Uint8Array([0, 255, 7]);
    expect(documentRecord('d1', { name: 'a.bin', type: '' }, bytes, 'other')).toEqual({
      entity_id: 'd1', entity_type: 'debtor', file_name: 'a.bin', file_content: [0, 255, 7],
      file_type: 'application/octet-stream', category: 'other', is_primary: false,
    });
    expect(documentRecord('d1', { name: 'p.pdf', type: 'application/pdf' }, bytes, 'passport').file_type).toBe('application/pdf');
  });
});
