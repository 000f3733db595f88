// What the application frame shows, computed from the path and the native answers.

export const SIDEBAR_ENTRIES = [
  { label: 'Dashboard', path: '/', icon: 'LayoutDashboard' },
  { label: 'Agents', path: '/agents', icon: 'Users' },
  { label: 'Users', path: '/users', icon: 'Users' },
  { label: 'Collections', path: '/collections', icon: 'Users' },
  { label: 'Data Upload', path: '/upload', icon: 'Upload' },
  { label: 'Calendar', path: '/calendar', icon: 'Calendar' },
  { label: 'Connectors', path: '/connectors', icon: 'Plug' },
  { label: 'Audit Logs', path: '/audit', icon: 'Activity' },
  { label: 'Compliance Report', path: '/compliance', icon: 'FileText' },
  { label: 'Permissions', path: '/permissions', icon: 'Shield' },
  { label: 'Analytics', path: '/analytics', icon: 'ChartColumn' },
  { label: 'QUILD Status', path: '/status', icon: 'Activity' },
  { label: 'Billing', path: '/billing', icon: 'CreditCard' },
  { label: 'Support', path: '/support', icon: 'LifeBuoy' },
  { label: 'My Requests', path: '/my-requests', icon: 'List' },
  { label: 'Settings', path: '/settings', icon: 'Settings' },
];

const PAGE_TITLES = new Map([
  ['/', 'Dashboard'],
  ['/dashboard', 'Dashboard'],
  ['/agents', 'Agents'],
  ['/users', 'Users'],
  ['/collections', 'Collections'],
  ['/upload', 'Data Upload'],
  ['/audit', 'Audit Logs'],
  ['/permissions', 'Permissions'],
  ['/analytics', 'Analytics'],
  ['/billing', 'Billing'],
  ['/settings', 'Settings'],
  ['/compliance', 'Compliance Report'],
  ['/data-flow-audit', 'Data Flow Audit'],
  ['/calendar', 'Calendar'],
  ['/connectors', 'Connectors'],
  ['/support', 'Support'],
  ['/status', 'QUILD Status'],
  ['/my-requests', 'My Requests'],
]);

export function pageTitle(path) {
  if (PAGE_TITLES.has(path)) return PAGE_TITLES.get(path);
  const first = path.split('/').find((segment) => segment !== '');
  if (first !== undefined && PAGE_TITLES.has(`/${first}`)) return PAGE_TITLES.get(`/${first}`);
  return 'Dashboard';
}

export function isActiveEntry(entryPath, currentPath) {
  return entryPath === currentPath;
}

const SYNC_OFF = { label: 'Sync off', dot: '#9ca3af', color: '#6b7280' };
const SYNC_ROWS = new Map([
  ['synced', { label: 'Synced', dot: '#16a34a', color: '#374151' }],
  ['pending', { label: 'Syncing', dot: '#ea580c', color: '#ea580c' }],
  ['connecting', { label: 'Connecting', dot: '#9ca3af', color: '#6b7280' }],
  ['offline', { label: 'Offline', dot: '#9ca3af', color: '#6b7280' }],
  ['disabled', SYNC_OFF],
]);
const SYNC_PROBLEM = { label: 'Sync problem', dot: '#dc2626', color: '#dc2626' };

export const SYNC_INITIAL = SYNC_OFF;

/** Maps a status answer (or undefined for a failed call) to the indicator's row. */
export function syncDisplay(status) {
  if (typeof status !== 'string') return SYNC_OFF;
  if (SYNC_ROWS.has(status)) return SYNC_ROWS.get(status);
  if (status.startsWith('error')) return SYNC_PROBLEM;
  return SYNC_OFF;
}

/** The name to show: the user name when it holds a non-blank character, else the e-mail. */
export async function readDisplayName(auth) {
  const name = await auth.getUserName();
  if (typeof name === 'string' && /\S/.test(name)) return name;
  const email = await auth.getUserEmail();
  return typeof email === 'string' ? email : '';
}

/** First character of each piece between single spaces, upper-cased, at most two. */
export function initials(text) {
  if (!text) return '?';
  const firsts = text
    .split(' ')
    .filter((piece) => piece !== '')
    .map((piece) => Array.from(piece)[0])
    .join('');
  const upper = Array.from(firsts.toUpperCase()).slice(0, 2).join('');
  return upper === '' ? '?' : upper;
}
