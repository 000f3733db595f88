// Days and instants as the profile sends and shows them.

/** A picked day (YYYY-MM-DD) as sent: the ISO text of midnight UTC of that day; no day gives null. */
export function dayToSent(day) {
  return day ? `${day}T00:00:00.000Z` : null;
}

/** The day a stored date-time names, as a date input holds it: its first ten characters. */
export function storedDay(text) {
  return text ? text.slice(0, 10) : '';
}

/**
 * A stored due date in the locale's short date form, showing the calendar day it was saved with
 * in every time zone (a day is stored as midnight UTC, whose local date west of UTC is the day
 * before). A text that does not start with a day is shown as the local date of its instant.
 */
export function dayText(text, locale) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text ?? '');
  if (m) {
    const day = new Date(0);
    day.setUTCFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    if (!Number.isNaN(day.getTime())) return day.toLocaleDateString(locale, { timeZone: 'UTC' });
  }
  const instant = new Date(text);
  return Number.isNaN(instant.getTime()) ? String(text) : instant.toLocaleDateString(locale);
}

/** An instant as a date and time in the locale's default form and the local time zone. */
export function dateTimeText(text, locale) {
  return new Date(text).toLocaleString(locale);
}
