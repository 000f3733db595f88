// Rules of the service status page: names, looks and the banner's figures.

export const FETCH_FAILED = 'Failed to fetch status';
export const REFRESH_MS = 60000;

const DISPLAY_NAMES = new Map([
  ['dashboard', 'Dashboard'],
  ['api', 'API'],
  ['database', 'Database'],
  ['connectors', 'Connectors'],
  ['jobs', 'Background Jobs'],
]);

/** First letter of each blank-separated word in capitals, the rest unchanged. */
export function capitalizeWords(text) {
  return String(text ?? '').replace(/(^|\s)(\S)/gu, (_all, space, letter) => space + letter.toUpperCase());
}

export function displayName(serviceName) {
  return capitalizeWords(DISPLAY_NAMES.get(serviceName) ?? serviceName);
}

// Icon and utility classes of each state: the text and the card border (light/dark) in green,
// yellow or red.
const LOOKS = new Map([
  ['online', { icon: 'online', text: 'text-success-bright', border: 'border-success-border dark:border-success-dark' }],
  ['degraded', { icon: 'degraded', text: 'text-yellow', border: 'border-yellow-border dark:border-yellow-border-dark' }],
]);
const OFFLINE = { icon: 'offline', text: 'text-danger-bright', border: 'border-danger-border dark:border-badge-danger-text' };

export function statusLook(status) {
  return LOOKS.get(status) ?? OFFLINE;
}

/** The banner's figures; "all operational" needs at least one service. */
export function overall(services) {
  const online = services.filter((service) => service.status === 'online').length;
  const total = services.length;
  return { online, total, allOperational: online === total && total > 0 };
}

/** The members the page keeps of a parsed reply. */
export function readStatusReply(reply) {
  const services = reply?.data?.services;
  return { services: Array.isArray(services) ? services : [], lastUpdated: reply?.lastUpdated ?? null };
}

export function failureMessage(failure) {
  const message = failure?.message;
  return typeof message === 'string' && message !== '' ? message : FETCH_FAILED;
}

/** "123ms", or nothing for a missing response time (0 is shown). */
export function responseTimeText(responseTime) {
  return responseTime === null || responseTime === undefined ? null : `${responseTime}ms`;
}
