// Rules shared by the three support screens: ticket labels, how codes are shown, the pills'
// colours, the body of a new request and how the lists of a reply are read.
import { recordsIn, textOf } from '../ui/replyShape.js';

export const CATEGORIES = [
  { value: 'BILLING', label: 'Billing' },
  { value: 'TECHNICAL', label: 'Technical' },
  { value: 'ACCOUNT_ACCESS', label: 'Account Access' },
  { value: 'FEATURE_REQUEST', label: 'Feature Request' },
  { value: 'BUG', label: 'Bug Report' },
  { value: 'OTHER', label: 'Other' },
];
export const DEFAULT_CATEGORY = 'OTHER';

/** The requester address every request names (one fixed address, the same for every user). */
export const REQUESTER_EMAIL = 'support-requests@quild.local';

/** "QUILD-" and the ticket number, zero-padded to at least six digits. */
export function ticketLabel(ticketNumber) {
  return `QUILD-${String(ticketNumber).padStart(6, '0')}`;
}

/** A code with every underscore shown as a space; nothing for an absent code. */
export function spacedCode(code) {
  return code === undefined || code === null ? '' : String(code).replaceAll('_', ' ');
}

// Each priority's colour, and the same colour at 12.5 % opacity (its hex form followed by "20").
const PRIORITY_COLOURS = new Map([
  ['URGENT', ['var(--color-danger-bright)', 'var(--color-danger-bright-20)']],
  ['HIGH', ['var(--color-orange)', 'var(--color-orange-20)']],
  ['MEDIUM', ['var(--color-yellow)', 'var(--color-yellow-20)']],
  ['LOW', ['var(--color-success-bright)', 'var(--color-success-bright-20)']],
]);
const OTHER_PRIORITY = ['var(--color-text-muted)', 'var(--color-text-muted-20)'];

/** A priority pill: the colour, on the same colour at 12.5 % opacity. */
export function priorityLook(priority) {
  const [color, background] = PRIORITY_COLOURS.get(priority) ?? OTHER_PRIORITY;
  return { color, background };
}

const STATUS_COLOURS = new Map([
  ['OPEN', { color: 'var(--color-yellow)', background: 'var(--color-yellow-tint)' }],
  ['IN_PROGRESS', { color: 'var(--color-info-strong)', background: 'var(--color-badge-info-bg)' }],
  ['WAITING_FOR_CLIENT', { color: 'var(--color-orange)', background: 'var(--color-warning-tint)' }],
  ['RESOLVED', { color: 'var(--color-success-bright)', background: 'var(--color-success-tint)' }],
  ['CLOSED', { color: 'var(--color-text-dim)', background: 'var(--color-bg-subtle)' }],
]);

export function statusLook(status) {
  return STATUS_COLOURS.get(status) ?? { color: 'var(--color-text-muted)', background: 'var(--color-bg-subtle)' };
}

export function newRequestBody(form) {
  return {
    organizationId: 'org1',
    subject: form.subject,
    message: form.message,
    category: form.category,
    openedByEmail: REQUESTER_EMAIL,
    isPersonal: true,
  };
}

/** Who sent a ticket reply: its sender name, else its sender id (a member that is no text counts as absent). */
export function replySender(reply) {
  return textOf(reply.sentByName) || textOf(reply.sentBy);
}

/** The tickets of a list reply: the records of its `data`; none when it is absent or no list. */
export function ticketList(reply) {
  return recordsIn(reply?.data);
}

/** The replies of a ticket: the records of its `replies`; none when absent. */
export function ticketReplies(ticket) {
  return recordsIn(ticket?.replies);
}

/** The text a failed support request shows: its message, else the screen's fixed text. */
export function failureText(failure, fixed) {
  const message = failure?.message;
  return typeof message === 'string' && message !== '' ? message : fixed;
}
