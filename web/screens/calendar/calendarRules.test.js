import { afterEach, describe, expect, it } from 'vitest';
import {
  entryForm,
  eventBody,
  eventColour,
  eventsPath,
  inputValue,
  localDateTimeText,
  newEventForm,
  requestRange,
  selectionForm,
  toEntry,
  typeChoices,
} from './calendarRules.js';
import { resolveToken } from '../../ui/cssTokens.js';

const savedZone = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedZone;
});

describe('requestRange', () => {
  it.each([
    ['UTC', [2025, 0, 10], '2024-12-01T00:00:00.000Z', '2025-02-28T00:00:00.000Z'],
    ['UTC', [2024, 2, 15], '2024-02-01T00:00:00.000Z', '2024-04-30T00:00:00.000Z'],
    ['America/New_York', [2025, 0, 10], '2024-12-01T05:00:00.000Z', '2025-02-28T05:00:00.000Z'],
    ['America/Los_Angeles', [2024, 11, 31, 23, 30], '2024-11-01T07:00:00.000Z', '2025-01-31T08:00:00.000Z'],
    ['Asia/Tokyo', [2025, 0, 10], '2024-11-30T15:00:00.000Z', '2025-02-27T15:00:00.000Z'],
    ['Pacific/Kiritimati', [2024, 1, 29], '2023-12-31T10:00:00.000Z', '2024-03-30T10:00:00.000Z'],
    ['Europe/Berlin', [2025, 2, 15], '2025-01-31T23:00:00.000Z', '2025-04-29T22:00:00.000Z'],
    ['Asia/Kolkata', [2025, 10, 1], '2025-09-30T18:30:00.000Z', '2025-12-30T18:30:00.000Z'],
  ])('in %s, shown %j asks %s to %s', (zone, parts, start, end) => {
    process.env.TZ = zone;
    expect(requestRange(new Date(...parts))).toEqual({ startDate: start, endDate: end });
  });
});

describe('eventsPath', () => {
  it.each([
    ['2024-12-01T05:00:00.000Z', '2025-02-28T05:00:00.000Z', '/calendar/events?startDate=2024-12-01T05:00:00.000Z&endDate=2025-02-28T05:00:00.000Z'],
    ['a b', 'c&d', '/calendar/events?startDate=a b&endDate=c&d'],
    ['', 'x', '/calendar/events'],
    ['x', undefined, '/calendar/events'],
  ])('%j to %j', (start, end, expected) => {
    expect(eventsPath(start, end)).toBe(expected);
  });
});

describe('entries and bodies', () => {
  it.each([
    ['MANUAL', '#3b82f6'],
    ['PAYMENT_DUE', '#ef4444'],
    ['FOLLOW_UP', '#f59e0b'],
    ['MEETING', '#3b82f6'],
    [undefined, '#3b82f6'],
  ])('type %s is drawn %s', (type, colour) => {
    expect(resolveToken(eventColour(type))).toBe(colour);
    const entry = toEntry({ id: 1, eventType: type });
    expect(entry.backgroundColor).toBe(eventColour(type));
    expect(entry.borderColor).toBe(eventColour(type));
  });

  it('a server event becomes an entry with its extra members unchanged', () => {
    expect(
      toEntry({ id: 7, title: 'Call', description: 'd', startDate: '2025-01-10', endDate: '2025-01-11', allDay: true, eventType: 'FOLLOW_UP', debtorId: 'x' }),
    ).toEqual({
      id: 7,
      title: 'Call',
      start: '2025-01-10',
      end: '2025-01-11',
      allDay: true,
      backgroundColor: eventColour('FOLLOW_UP'),
      borderColor: eventColour('FOLLOW_UP'),
      extendedProps: { description: 'd', eventType: 'FOLLOW_UP', debtorId: 'x' },
    });
  });

  const form = { title: '', description: ' d ', startDate: '2025-01-10', endDate: '2025-01-11', allDay: true, eventType: 'MANUAL' };
  it.each([
    ['an empty debtor id is left out', { ...form, debtorId: '' }, Object.keys(form)],
    ['a debtor id is sent back', { ...form, debtorId: 'deb-1' }, [...Object.keys(form), 'debtorId']],
  ])('%s', (_name, input, keys) => {
    const body = eventBody(input);
    expect(Object.keys(body)).toEqual(['title', 'description', 'startDate', 'endDate', 'allDay', 'eventType', ...keys.slice(6)]);
    expect(body).toMatchObject({ title: '', description: ' d ', allDay: true });
    if (input.debtorId) expect(body.debtorId).toBe('deb-1');
  });
});

describe('dialog forms', () => {
  it.each([
    ['UTC', '2025-01-10T14:05:09.123Z', '2025-01-10T14:05', '2025-01-10T15:05'],
    ['America/New_York', '2025-01-10T02:30:00Z', '2025-01-09T21:30', '2025-01-09T22:30'],
    ['Asia/Tokyo', '2025-12-31T14:30:00Z', '2025-12-31T23:30', '2026-01-01T00:30'],
  ])('"Add Event" in %s at %s prefills local %s to %s', (zone, now, start, end) => {
    process.env.TZ = zone;
    expect(newEventForm(new Date(now))).toEqual({
      title: '',
      description: '',
      startDate: start,
      endDate: end,
      allDay: false,
      eventType: 'MANUAL',
      debtorId: '',
    });
  });

  it('a local time text is zero-padded', () => {
    process.env.TZ = 'UTC';
    expect(localDateTimeText(new Date('0999-02-03T04:05:00Z'))).toBe('0999-02-03T04:05');
  });

  it.each([
    ['2025-01-10T09:00:00-05:00', '2025-01-10T09:00'],
    ['2025-01-10', '2025-01-10'],
    ['', ''],
    [undefined, ''],
  ])('input shows %j as %j', (text, shown) => {
    expect(inputValue(text)).toBe(shown);
  });

  it('a selection keeps the calendar texts', () => {
    expect(selectionForm({ startStr: '2025-01-10', endStr: '2025-01-12', allDay: true })).toEqual({
      title: '',
      description: '',
      startDate: '2025-01-10',
      endDate: '2025-01-12',
      allDay: true,
      eventType: 'MANUAL',
      debtorId: '',
    });
  });

  it.each([
    [
      'with every member',
      { title: 'T', startStr: 'S', endStr: 'E', allDay: false, extendedProps: { description: 'D', eventType: 'FOLLOW_UP', debtorId: 'x' } },
      { title: 'T', description: 'D', startDate: 'S', endDate: 'E', allDay: false, eventType: 'FOLLOW_UP', debtorId: 'x' },
    ],
    [
      'with absent members',
      { title: 'T', startStr: 'S', endStr: '', allDay: true, extendedProps: {} },
      { title: 'T', description: '', startDate: 'S', endDate: '', allDay: true, eventType: 'MANUAL', debtorId: '' },
    ],
    [
      'of a type outside the three listed',
      { title: 'T', startStr: 'S', endStr: 'E', allDay: false, extendedProps: { eventType: 'HEARING' } },
      { title: 'T', description: '', startDate: 'S', endDate: 'E', allDay: false, eventType: 'HEARING', debtorId: '' },
    ],
  ])('an entry %s', (_name, entry, expected) => {
    expect(entryForm(entry)).toEqual(expected);
  });

  const LISTED = ['MANUAL:Manual', 'PAYMENT_DUE:Payment Due', 'FOLLOW_UP:Follow Up'];
  it.each([
    ['MANUAL', LISTED],
    ['FOLLOW_UP', LISTED],
    ['HEARING', [...LISTED, 'HEARING:HEARING']],
    ['manual', [...LISTED, 'manual:manual']],
    ['', LISTED],
    [undefined, LISTED],
  ])('the type field of an event of type %j offers %j', (type, expected) => {
    expect(typeChoices(type).map(({ value, label }) => `${value}:${label}`)).toEqual(expected);
  });
});
