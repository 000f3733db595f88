// Rules of the audit log browser: the request it sends, how a reply and a failure are read,
// the footer's figures and how an entry is drawn.

import { recordsIn, textOf } from '../../ui/replyShape.js';

export const PAGE_SIZE = 20;

export const EXPIRY_MESSAGE = 'Your session has expired. Please log out and log in again.';
export const LOAD_FAILED = 'Failed to load audit logs';

/** Path of one page of the log; the search text is always sent, percent-encoded as a URI component. */
export function auditLogsPath(page = 1, limit = PAGE_SIZE, search = '') {
  return `/audit/logs?page=${page}&limit=${limit}&search=${encodeURIComponent(search)}`;
}

/** Address the export opens in a new window. */
export function exportAddress(base, search) {
  return `${base}/api/audit/export/csv?search=${encodeURIComponent(search)}`;
}

/** A failure whose message names 401, 403 or "token" reads as an expired sign-in. */
export function isSessionExpiry(failure) {
  const message = failure?.message;
  return typeof message === 'string' && ['401', '403', 'token'].some((part) => message.includes(part));
}

// A count of the reply: a finite number, else 0 (absent, as a member of the wrong kind counts).
const countOf = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** What the screen keeps of a reply: entries, total and page count. */
export function readLogReply(reply) {
  if (!reply?.success) return { entries: [], total: 0, pages: 0 };
  const total = countOf(reply.count) || countOf(reply.total);
  return {
    entries: recordsIn(reply.data),
    total,
    pages: countOf(reply.totalPages) || Math.ceil(total / PAGE_SIZE),
  };
}

/** The error text of a failed load: its message, else the fixed text. */
export function loadFailureText(failure) {
  const message = failure?.message;
  return typeof message === 'string' && message !== '' ? message : LOAD_FAILED;
}

/** First and last entry numbers of the footer's "Showing … to … of …". */
export function footerRange(page, total) {
  return {
    first: Math.min((page - 1) * PAGE_SIZE + 1, total),
    last: Math.min(page * PAGE_SIZE, total),
  };
}

export const previousPage = (page) => Math.max(1, page - 1);
export const nextPage = (page, pages) => Math.min(pages, page + 1);

const TIME_FORMAT = { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };

/** An entry's time in the local zone, as en-US writes it (Jan 5, 2025, 03:07 PM). */
export function formatLogTime(createdAt) {
  return new Date(createdAt).toLocaleString('en-US', TIME_FORMAT);
}

const ACTION_COLOURS = new Map([
  ['CREATE', { color: 'var(--color-emerald)', background: 'var(--color-badge-success-bg)' }],
  ['UPDATE', { color: 'var(--color-info)', background: 'var(--color-badge-info-bg)' }],
  ['DELETE', { color: 'var(--color-danger-bright)', background: 'var(--color-badge-danger-bg)' }],
  ['LOGIN', { color: 'var(--color-violet-light)', background: 'var(--color-violet-wash)' }],
  ['LOGOUT', { color: 'var(--color-text-muted)', background: 'var(--color-bg-subtle)' }],
  ['EXPORT', { color: 'var(--color-amber)', background: 'var(--color-badge-warning-bg)' }],
  ['UPLOAD', { color: 'var(--color-indigo)', background: 'var(--color-indigo-wash)' }],
  ['PERMISSION_CHANGE', { color: 'var(--color-pink)', background: 'var(--color-pink-wash)' }],
]);
const OTHER_ACTION = { color: 'var(--color-text-muted)', background: 'var(--color-bg-subtle)' };

export function actionColours(code) {
  return ACTION_COLOURS.get(code) ?? OTHER_ACTION;
}

/** The "Details" block's text: JSON with two-space indents, only for a non-empty object or array. */
export function detailsText(details) {
  if (details === null || typeof details !== 'object') return null;
  const size = Array.isArray(details) ? details.length : Object.keys(details).length;
  return size > 0 ? JSON.stringify(details, null, 2) : null;
}

/** The texts of one entry, with their stand-ins for absent members (a member that is no text counts as absent). */
export function entryTexts(entry) {
  return {
    action: textOf(entry.action),
    user: textOf(entry.userName) || 'Unknown',
    email: textOf(entry.userEmail) || 'N/A',
    resource: textOf(entry.entityType) || 'N/A',
    resourceId: `ID: ${textOf(entry.entityId) || 'N/A'}`,
    ip: textOf(entry.ipAddress) || 'N/A',
    time: formatLogTime(entry.createdAt),
  };
}
