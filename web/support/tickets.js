// Rules shared by the three support screens: ticket labels, how codes are shown, the pills'
// colours and the body of a new request.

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

const PRIORITY_COLOURS = new Map([
  ['URGENT', '#EF4444'],
  ['HIGH', '#F97316'],
  ['MEDIUM', '#EAB308'],
  ['LOW', '#22C55E'],
]);

/** A priority pill: the colour, on the same colour at 12.5 % opacity. */
export function priorityLook(priority) {
  const color = PRIORITY_COLOURS.get(priority) ?? '#6B7280';
  return { color, background: `${color}20` };
}

const STATUS_COLOURS = new Map([
  ['OPEN', { color: '#EAB308', background: '#FEF9C3' }],
  ['IN_PROGRESS', { color: '#2563EB', background: '#DBEAFE' }],
  ['WAITING_FOR_CLIENT', { color: '#F97316', background: '#FFEDD5' }],
  ['RESOLVED', { color: '#22C55E', background: '#DCFCE7' }],
  ['CLOSED', { color: '#9CA3AF', background: '#F3F4F6' }],
]);

export function statusLook(status) {
  return STATUS_COLOURS.get(status) ?? { color: '#6B7280', background: '#F3F4F6' };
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

/** Who sent a ticket reply: its sender name, else its sender id. */
export function replySender(reply) {
  return reply.sentByName || reply.sentBy || '';
}

/** The text a failed support request shows: its message, else the screen's fixed text. */
export function failureText(failure, fixed) {
  const message = failure?.message;
  return typeof message === 'string' && message !== '' ? message : fixed;
}
