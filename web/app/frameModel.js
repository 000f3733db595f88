// What the application frame shows, computed from the path and the native answers.

import { SCREENS } from './screens.js';

/** Side-bar entries of the descriptors that have one, in list order; each links to its first path. */
export function sidebarEntries(screens) {
  return screens
    .filter((screen) => screen.sidebar)
    .map((screen) => ({ label: screen.sidebar.label, path: screen.paths[0], icon: screen.sidebar.icon }));
}

/** Header titles by path: every path without parameters of a descriptor that has a title. */
export function titleTable(screens) {
  const titles = new Map();
  for (const screen of screens) {
    if (screen.title === null || screen.title === undefined) continue;
    for (const path of screen.paths) if (!path.includes(':')) titles.set(path, screen.title);
  }
  return titles;
}

/** Routes as [path, component] pairs, in list order. */
export function routeTable(screens) {
  return screens.flatMap((screen) => screen.paths.map((path) => [path, screen.component]));
}

/** The header title: the path's own, else its first segment's, else "Dashboard". */
export function titleFor(titles, path) {
  if (titles.has(path)) return titles.get(path);
  const first = path.split('/').find((segment) => segment !== '');
  if (first !== undefined && titles.has(`/${first}`)) return titles.get(`/${first}`);
  return 'Dashboard';
}

export const SIDEBAR_ENTRIES = sidebarEntries(SCREENS);
export const FRAMED_ROUTES = routeTable(SCREENS);
const PAGE_TITLES = titleTable(SCREENS);

export function pageTitle(path) {
  return titleFor(PAGE_TITLES, path);
}

export function isActiveEntry(entryPath, currentPath) {
  return entryPath === currentPath;
}

// Colours are the style sheet's tokens.
const DIM = 'var(--color-text-dim)';
const MUTED = 'var(--color-text-muted)';
const SYNC_OFF = { label: 'Sync off', dot: DIM, color: MUTED };
const SYNC_ROWS = new Map([
  ['synced', { label: 'Synced', dot: 'var(--color-success)', color: 'var(--color-text-normal)' }],
  ['pending', { label: 'Syncing', dot: 'var(--color-warning)', color: 'var(--color-warning)' }],
  ['connecting', { label: 'Connecting', dot: DIM, color: MUTED }],
  ['offline', { label: 'Offline', dot: DIM, color: MUTED }],
  ['disabled', SYNC_OFF],
]);
const SYNC_PROBLEM = { label: 'Sync problem', dot: 'var(--color-danger)', color: 'var(--color-danger)' };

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
