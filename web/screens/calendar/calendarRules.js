// Rules of the calendar page: the range it asks the server for, how server events become
// calendar entries and back, and what the event dialog starts with.

export const DEFAULT_COLOUR = 'var(--color-info)';

export const EVENT_TYPES = [
  { value: 'MANUAL', label: 'Manual', colour: 'var(--color-info)' },
  { value: 'PAYMENT_DUE', label: 'Payment Due', colour: 'var(--color-danger-bright)' },
  { value: 'FOLLOW_UP', label: 'Follow Up', colour: 'var(--color-amber)' },
];

export const VIEWS = [
  { key: 'dayGridMonth', label: 'Month' },
  { key: 'timeGridWeek', label: 'Week' },
  { key: 'timeGridDay', label: 'Day' },
  { key: 'listWeek', label: 'List' },
];

/**
 * The choices of the dialog's type field: the three listed types, and the event's own type after
 * them (shown as it is) when it is another, so the field shows the type the event has and a save
 * sends it back unchanged.
 */
export function typeChoices(eventType) {
  const listed = EVENT_TYPES.map(({ value, label }) => ({ value, label }));
  if (typeof eventType !== 'string' || eventType === '' || listed.some((type) => type.value === eventType)) return listed;
  return [...listed, { value: eventType, label: eventType }];
}

/** Colour of an entry of that type; other types keep the default. */
export function eventColour(eventType) {
  return EVENT_TYPES.find((type) => type.value === eventType)?.colour ?? DEFAULT_COLOUR;
}

/**
 * The range loaded around the shown date: from 00:00 local on the first day of the month
 * before to 00:00 local on the last day of the month after, as ISO 8601 UTC texts.
 */
export function requestRange(shown) {
  const year = shown.getFullYear();
  const month = shown.getMonth();
  return {
    startDate: new Date(year, month - 1, 1).toISOString(),
    endDate: new Date(year, month + 2, 0).toISOString(),
  };
}

/** Path of the events request; the two values go in as given, without encoding. */
export function eventsPath(startDate, endDate) {
  if (!startDate || !endDate) return '/calendar/events';
  return `/calendar/events?startDate=${startDate}&endDate=${endDate}`;
}

/** One server event as a calendar entry, its extra members carried along. */
export function toEntry(event) {
  const colour = eventColour(event.eventType);
  return {
    id: event.id,
    title: event.title,
    start: event.startDate,
    end: event.endDate,
    allDay: event.allDay,
    backgroundColor: colour,
    borderColor: colour,
    extendedProps: { description: event.description, eventType: event.eventType, debtorId: event.debtorId },
  };
}

/** The body sent for a create or an update; `debtorId` only when the form holds one. */
export function eventBody(form) {
  const body = {
    title: form.title,
    description: form.description,
    startDate: form.startDate,
    endDate: form.endDate,
    allDay: form.allDay,
    eventType: form.eventType,
  };
  if (form.debtorId) body.debtorId = form.debtorId;
  return body;
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

/** Local date and time to the minute, without zone (the form of a date-and-time input's value). */
export function localDateTimeText(date) {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** What a date-and-time input shows of a form text. */
export const inputValue = (text) => (text ?? '').slice(0, 16);

/** The dialog's form for "Add Event": now to an hour later, in local time. */
export function newEventForm(now) {
  return {
    title: '',
    description: '',
    startDate: localDateTimeText(now),
    endDate: localDateTimeText(new Date(now.getTime() + 3600000)),
    allDay: false,
    eventType: 'MANUAL',
    debtorId: '',
  };
}

/** The dialog's form for a range selected on the calendar. */
export function selectionForm(selection) {
  return {
    title: '',
    description: '',
    startDate: selection.startStr,
    endDate: selection.endStr,
    allDay: selection.allDay,
    eventType: 'MANUAL',
    debtorId: '',
  };
}

/** The dialog's form for an entry clicked on the calendar. */
export function entryForm(entry) {
  const extra = entry.extendedProps ?? {};
  return {
    title: entry.title,
    description: extra.description || '',
    startDate: entry.startStr,
    endDate: entry.endStr,
    allDay: entry.allDay,
    eventType: extra.eventType || 'MANUAL',
    debtorId: extra.debtorId || '',
  };
}
